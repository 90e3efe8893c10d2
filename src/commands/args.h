// Reading a command's arguments by key, with the host's error texts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/result.h"

namespace tavrin {

class Args {
public:
    Args(std::string_view command, const nlohmann::json& object);

    // Each fails with the error text for the page:
    // "command {} missing required key {}" or "invalid args `{}` for command `{}`: {}".
    Status string(std::string_view key, std::string& out) const;
    Status read(std::string_view key, const json::ElementFn& reader) const;
    // As `read`, with `check` looking at the raw value first.
    Status read(std::string_view key, const std::function<Status(const nlohmann::json&)>& check,
                const json::ElementFn& reader) const;

private:
    const nlohmann::json* find(std::string_view key) const;

    std::string command_;
    const nlohmann::json& object_;
};

}  // namespace tavrin
