/*
 * Converts shortcut and step records to and from JSON, and finds, replaces or removes records in a
 * list. Writing builds ordered_json trees field by field in a fixed key order and dumps them
 * compact or pretty, except serialize_shortcuts, which joins each record's compact text itself.
 * Reading goes through the strict json::Reader: each reader declares its fields and fills the
 * record from a switch on the matched field's index, and read_shortcut calls read_shortcut_step
 * for each element of "steps". The lookups scan the list front to back, so the first match wins.
 */
#include "vault/records.h"

#include <array>
#include <utility>

namespace tavrin {

using nlohmann::ordered_json;

ShortcutSummary summary_of(const Shortcut& s) {
    return ShortcutSummary{s.id, s.name, s.description, s.category, s.actionsCount};
}

ordered_json shortcut_step_to_json(const ShortcutStep& step) {
    ordered_json j = ordered_json::object();
    j["id"] = step.id;
    j["type"] = step.type;
    j["title"] = step.title;
    j["value"] = step.value;
    // A missing parameter is written as JSON null, so the "parameter" key is always present;
    // "params" below is instead left out entirely when the map is empty.
    j["parameter"] = step.parameter ? ordered_json(*step.parameter) : ordered_json(nullptr);
    if (!step.params.empty()) {
        ordered_json params = ordered_json::object();
        for (const auto& [k, v] : step.params) params[k] = v;
        j["params"] = std::move(params);
    }
    return j;
}

ordered_json shortcut_to_json(const Shortcut& s) {
    ordered_json j = ordered_json::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["icon"] = s.icon;
    j["color"] = s.color;
    j["actionsCount"] = s.actionsCount;
    j["description"] = s.description ? ordered_json(*s.description) : ordered_json(nullptr);
    j["category"] = s.category;
    ordered_json steps = ordered_json::array();
    for (const auto& step : s.steps) steps.push_back(shortcut_step_to_json(step));
    j["steps"] = std::move(steps);
    return j;
}

ordered_json shortcuts_to_json(const std::vector<Shortcut>& shortcuts) {
    ordered_json arr = ordered_json::array();
    for (const auto& s : shortcuts) arr.push_back(shortcut_to_json(s));
    return arr;
}

std::string serialize_shortcut(const Shortcut& s) { return json::dump(shortcut_to_json(s)); }
// Record by record: the same text as dumping the whole array, without building
// its tree (at 10,000 shortcuts the tree cost more than the text).
std::string serialize_shortcuts(const std::vector<Shortcut>& v) {
    // An empty list gives "[]". For records A and B, the first pass appends A to "[", the second
    // sees a size above 1 and adds "," before B, and the last step closes it, giving "[A,B]". The
    // size test works because each record's text is a non-empty JSON object.
    std::string out = "[";
    for (const Shortcut& s : v) {
        if (out.size() > 1) out += ',';
        out += serialize_shortcut(s);
    }
    return out += ']';
}
std::string serialize_shortcut_pretty(const Shortcut& s) { return json::dump_pretty(shortcut_to_json(s)); }
std::string serialize_shortcuts_pretty(const std::vector<Shortcut>& v) {
    return json::dump_pretty(shortcuts_to_json(v));
}

Status read_shortcut_step(json::Reader& reader, ShortcutStep& out) {
    static constexpr std::array<json::Field, 6> fields{{
        {"id"},
        {"type"},
        {"title"},
        {"value"},
        {"parameter", false, true},
        {"params", false, false},
    }};
    // Resetting first means a field the text leaves out keeps its default instead of a value left
    // in `out` by an earlier use.
    out = ShortcutStep{};
    return reader.record("struct ShortcutStep", fields, [&](std::size_t k, json::Reader& r) -> Status {
        // The case numbers are positions in `fields`, so reordering or adding a field means
        // changing both together.
        switch (k) {
            case 0: return r.string(out.id);
            case 1: return r.string(out.type);
            case 2: return r.string(out.title);
            case 3: return r.string(out.value);
            case 4: return r.optional_string(out.parameter);
            default: out.params.clear(); return r.string_map(out.params);
        }
    });
}

Status read_shortcut(json::Reader& reader, Shortcut& out) {
    static constexpr std::array<json::Field, 8> fields{{
        {"id"},
        {"name"},
        {"icon"},
        {"color"},
        {"actionsCount"},
        {"description", false, true},
        {"category"},
        {"steps"},
    }};
    out = Shortcut{};
    return reader.record("struct Shortcut", fields, [&](std::size_t k, json::Reader& r) -> Status {
        switch (k) {
            case 0: return r.string(out.id);
            case 1: return r.string(out.name);
            case 2: return r.string(out.icon);
            case 3: return r.string(out.color);
            // Read as an unsigned 32-bit number to match the field's type.
            case 4: return r.u32(out.actionsCount);
            case 5: return r.optional_string(out.description);
            case 6: return r.string(out.category);
            default:
                out.steps.clear();
                return r.sequence([&](json::Reader& er) -> Status {
                    ShortcutStep step;
                    if (Status st = read_shortcut_step(er, step); !st) return st;
                    out.steps.push_back(std::move(step));
                    return {};
                });
        }
    });
}

Result<Shortcut> shortcut_from_json(std::string_view text) {
    return json::read_text_as(text, &read_shortcut);
}

Result<std::vector<Shortcut>> shortcuts_from_json(std::string_view text) {
    std::vector<Shortcut> list;
    auto st = json::read_text(text, [&](json::Reader& r) {
        return r.sequence([&](json::Reader& er) -> Status {
            Shortcut s;
            if (Status e = read_shortcut(er, s); !e) return e;
            list.push_back(std::move(s));
            return {};
        });
    });
    // On failure the records parsed so far are dropped; only the error is returned.
    if (!st) return st.failure();
    return list;
}

Result<Shortcut> shortcut_from_value(const nlohmann::json& value) {
    return json::read_value_as(value, &read_shortcut);
}

const Shortcut* find_shortcut_by_id_or_name(const std::vector<Shortcut>& shortcuts, std::string_view text) {
    for (const auto& s : shortcuts)
        if (is_named_by(s, text)) return &s;
    return nullptr;
}

const Shortcut* find_shortcut_by_id(const std::vector<Shortcut>& shortcuts, std::string_view id) {
    for (const auto& s : shortcuts)
        if (s.id == id) return &s;
    return nullptr;
}

void upsert_shortcut_by_id(std::vector<Shortcut>& shortcuts, Shortcut shortcut) {
    for (auto& s : shortcuts) {
        if (s.id == shortcut.id) {
            // Only the first record with this id is replaced, and it stays at its position.
            s = std::move(shortcut);
            return;
        }
    }
    shortcuts.push_back(std::move(shortcut));
}

std::size_t remove_shortcut_by_id(std::vector<Shortcut>& shortcuts, std::string_view id) {
    // erase_if returns how many records it erased, so the result is 0 when no record has this id.
    return static_cast<std::size_t>(std::erase_if(shortcuts, [id](const Shortcut& s) { return s.id == id; }));
}

}  // namespace tavrin
