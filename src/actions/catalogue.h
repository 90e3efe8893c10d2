// The back end's fixed catalogue of every step type the application knows.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin {

struct ActionInfo {
    std::string_view type;
    std::string_view title;
    std::string_view category;
    std::string_view description;
};

// Whether the back end runs a type without a UI. The engine's dispatch table
// answers (runs_step_type, engine/dispatch.h); the catalogue keeps no copy.
using SupportedFn = bool (*)(std::string_view type);

inline constexpr std::size_t action_count = 62;

// All rows in catalogue order, grouped by category.
extern const std::array<ActionInfo, action_count> action_catalog;

// The title of the row with exactly this type, else the type itself.
std::string action_title(std::string_view type);

// The rows in catalogue order; with a category, only those whose category
// equals it ignoring ASCII case.
std::vector<ActionInfo> filter_actions_by_category(std::optional<std::string_view> category);

// One row as a JSON object: type, title, category, description, supported.
nlohmann::ordered_json action_to_json(const ActionInfo& row, bool supported);

// The rows as a pretty JSON array (two-space indent, no final line feed).
std::string actions_to_pretty_json(std::span<const ActionInfo> rows, SupportedFn supported);

}  // namespace tavrin
