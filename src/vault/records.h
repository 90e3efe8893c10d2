// Shortcut and step records and their JSON forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/result.h"

namespace tavrin {

// The category of a shortcut that names none, and of the files lying in the
// vault folder itself.
inline const std::string kStarterCategory = "Starter Shortcuts";

// The id of the step at `position` (from 1) of its shortcut, for steps that
// carry none of their own.
inline std::string positional_step_id(std::size_t position) { return "step-" + std::to_string(position); }

struct ShortcutStep {
    std::string id;
    std::string type;
    std::string title;
    std::string value;
    std::optional<std::string> parameter;
    std::map<std::string, std::string> params;

    bool operator==(const ShortcutStep&) const = default;
};

struct Shortcut {
    std::string id;
    std::string name;
    std::string icon;
    std::string color;
    std::uint32_t actionsCount = 0;
    std::optional<std::string> description;
    std::string category;
    std::vector<ShortcutStep> steps;

    bool operator==(const Shortcut&) const = default;
};

// What a listing shows of a shortcut.
struct ShortcutSummary {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string category;
    std::uint32_t actionsCount = 0;

    bool operator==(const ShortcutSummary&) const = default;
};

ShortcutSummary summary_of(const Shortcut& shortcut);

// Whether `text` is the shortcut's id or its name, exactly.
template <class Record>
bool is_named_by(const Record& shortcut, std::string_view text) {
    return shortcut.id == text || shortcut.name == text;
}
// The first shortcut, in list order, that `text` names (a name earlier in the
// list wins over an id after it); null when none.
const Shortcut* find_shortcut_by_id_or_name(const std::vector<Shortcut>& shortcuts, std::string_view text);
// By id: ids are compared exactly, and a list loaded from a vault can hold two
// shortcuts with one id (two files carrying it), so each says which it takes.
// The first shortcut with exactly this id; null when none.
const Shortcut* find_shortcut_by_id(const std::vector<Shortcut>& shortcuts, std::string_view id);
// Replaces the first shortcut with `shortcut`'s id in place (a later one with
// the same id stays), or appends `shortcut` when none has it.
void upsert_shortcut_by_id(std::vector<Shortcut>& shortcuts, Shortcut shortcut);
// Removes every shortcut with this id, keeping the others' order; returns how many went.
std::size_t remove_shortcut_by_id(std::vector<Shortcut>& shortcuts, std::string_view id);

nlohmann::ordered_json shortcut_step_to_json(const ShortcutStep& step);
nlohmann::ordered_json shortcut_to_json(const Shortcut& shortcut);
nlohmann::ordered_json shortcuts_to_json(const std::vector<Shortcut>& shortcuts);

// Compact text of one shortcut / of a list (a JSON array).
std::string serialize_shortcut(const Shortcut& shortcut);
std::string serialize_shortcuts(const std::vector<Shortcut>& shortcuts);
// Pretty text (two-space indent, no final newline).
std::string serialize_shortcut_pretty(const Shortcut& shortcut);
std::string serialize_shortcuts_pretty(const std::vector<Shortcut>& shortcuts);

// Readers against either source of the strict JSON reader.
Status read_shortcut_step(json::Reader& reader, ShortcutStep& out);
Status read_shortcut(json::Reader& reader, Shortcut& out);

Result<Shortcut> shortcut_from_json(std::string_view text);
Result<std::vector<Shortcut>> shortcuts_from_json(std::string_view text);  // a JSON array
Result<Shortcut> shortcut_from_value(const nlohmann::json& value);

}  // namespace tavrin
