/*
 * Commands that read and replace the secure variables stored in the config directory. Replies give
 * only names, each paired with the same mask, never a value. A save checks the shape of the
 * variables argument without echoing content, reads the rows, and builds a new map from them:
 * names are trimmed and checked, and an empty value keeps an earlier one. The stored set is
 * replaced by that map, so names left out of the call are dropped.
 */
#include <array>

#include "commands/commands.h"
#include "core/utf8.h"
#include "engine/run_model.h"
#include "vault/config_files.h"

namespace tavrin {

namespace {

// One row per name, each with the same mask, so neither the content nor the length of a secret is
// sent.
Reply summaries(const std::map<std::string, std::string>& vars) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& [name, value] : vars) {  // std::map: byte order
        nlohmann::ordered_json row = nlohmann::ordered_json::object();
        row["name"] = name;
        row["maskedValue"] = kSecretMask;
        arr.push_back(std::move(row));
    }
    return reply_ok(json::dump(arr));
}

struct SecureVariableInput {
    std::string name;
    std::string value;
};

// The kind of a value without its content: a mistyped row may hold a secret.
std::string shape(const nlohmann::json& v) {
    // For example 3 gives "integer" and 2.5 gives "floating point"; the value itself never
    // appears.
    switch (v.type()) {
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_integer: return "integer";
        case nlohmann::json::value_t::number_float: return "floating point";
        case nlohmann::json::value_t::string: return "string";
        case nlohmann::json::value_t::boolean: return "boolean";
        default: return json::describe_kind(v);  // unit value, sequence, map
    }
}

// Accepts each row as an object by key or as an array by position; a missing field passes here and
// is left for read_rows to report.
Status check_shape(const nlohmann::json& rows) {
    if (!rows.is_array()) return fail("invalid type: " + shape(rows) + ", expected a sequence");
    for (const auto& row : rows) {
        if (!row.is_object() && !row.is_array())
            return fail("invalid type: " + shape(row) + ", expected struct SecureVariableInput");
        auto field = [&](const char* key, std::size_t pos) -> const nlohmann::json* {
            if (row.is_object()) {
                auto it = row.find(key);
                return it == row.end() ? nullptr : &*it;
            }
            // Array form: position 0 is the name and 1 the value; a shorter array leaves the field
            // absent.
            return pos < row.size() ? &row[pos] : nullptr;
        };
        for (auto [key, pos] : std::array<std::pair<const char*, std::size_t>, 2>{{{"name", 0}, {"value", 1}}}) {
            const nlohmann::json* f = field(key, pos);
            // For example {"name":"K","value":5} fails with "invalid type: integer, expected a
            // string".
            if (f && !f->is_string()) return fail("invalid type: " + shape(*f) + ", expected a string");
        }
    }
    return {};
}

Status read_rows(json::Reader& r, std::vector<SecureVariableInput>& rows) {
    static constexpr std::array<json::Field, 2> fields{{{"name"}, {"value"}}};
    return r.sequence([&](json::Reader& er) -> Status {
        SecureVariableInput row;
        auto st = er.record("struct SecureVariableInput", fields, [&](std::size_t k, json::Reader& fr) {
            // k indexes fields: 0 is the name, any other index the value.
            return k == 0 ? fr.string(row.name) : fr.string(row.value);
        });
        if (!st) return st;
        rows.push_back(std::move(row));
        return {};
    });
}

// Refuses any white space code point and the braces, so "API KEY" and "a{b}" fail; every other
// character, non-ASCII ones included, passes.
bool valid_name(std::string_view name) {
    std::size_t pos = 0;
    while (pos < name.size()) {
        char32_t cp = next_code_point(name, pos);
        if (is_white_space(cp) || cp == '{' || cp == '}') return false;
    }
    return true;
}

}  // namespace

Reply cmd_get_secure_variables(CommandEnv& env, const Args&) {
    return summaries(load_secure_variables(env.state.config_dir()));
}

Reply cmd_save_secure_variables(CommandEnv& env, const Args& args) {
    std::vector<SecureVariableInput> rows;
    // A mistyped row is reported by its shape only.
    if (auto e = args.read("variables", check_shape, [&](json::Reader& r) { return read_rows(r, rows); }); !e)
        return reply_error(e.error());
    // A stored file that cannot be read is left for the user to mend: replacing
    // it would lose every key it holds.
    Result<std::map<std::string, std::string>> stored = read_secure_variables_to_replace(env.state.config_dir());
    // A failed read still gives an empty old map here, so the rows are checked first and the
    // failure is reported only after them.
    const std::map<std::string, std::string> old = stored ? std::move(*stored) : std::map<std::string, std::string>{};
    std::map<std::string, std::string> next;
    for (const auto& row : rows) {
        std::string name(trim_white_space(row.name));
        // Names are stored trimmed: "  TOKEN " is kept as "TOKEN".
        if (name.empty()) return reply_error("secure variable name is empty");
        if (!valid_name(name)) return reply_error("invalid secure variable name '" + name + "'");
        // A repeated name with a non-empty value overwrites the earlier row's value: the last
        // non-empty row wins.
        if (!row.value.empty()) {
            next[name] = row.value;
        } else if (!next.count(name)) {
            // An empty value keeps what this save already gave the name, else the stored value.
            auto it = old.find(name);
            // A name with an empty value that has no earlier or stored value is left out of the
            // new set.
            if (it != old.end()) next[name] = it->second;
        }
    }
    // Nothing is written when the stored file could not be read, nor when any row was refused.
    if (!stored) return reply_error("failed to save secure variables: " + stored.error());
    if (auto st = write_secure_variables(env.state.config_dir(), next); !st) return reply_error(st.error());
    // The reply lists the map just written, so names dropped by this save are gone from it.
    return summaries(next);
}

}  // namespace tavrin
