// Placeholder filling and step inputs.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/run_model.h"

namespace tavrin {

// Thrown where filling a text would make it longer than its limit (values that
// hold placeholders are filled again, and so can double at every level); the
// step fails with the message.
class FillTooLarge : public std::length_error {
public:
    explicit FillTooLarge(std::size_t limit);
};

// "filling placeholders stopped: the text would pass the run's limit of 256 MiB"
std::string fill_limit_message(std::size_t limit);

// Fills "{input}", "{step:<key>}" and "{<variable>}" (in that order); secure
// variables are never filled in. Throws FillTooLarge rather than let the text
// pass `limit` bytes.
std::string interpolate(std::string_view text, const RuntimeState& state, std::size_t limit = kRunOutputBudget);

// A blank text or "Shortcut Input" stands for the current output.
std::string resolve_input(std::string_view text, const RuntimeState& state);

// A named parameter filled in; nothing when missing or blank after filling.
// Throws FillTooLarge as interpolate does.
std::optional<std::string> step_param(const ShortcutStep& step, const RuntimeState& state, std::string_view key,
                                      std::size_t limit = kRunOutputBudget);

}  // namespace tavrin
