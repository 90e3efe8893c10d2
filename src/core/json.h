// JSON values: records read from an already parsed value, the kind words of
// the reader's type errors, and compact or pretty text. With json_text.h (the
// strict text reader), the one header record readers include.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/json_text.h"
#include "core/result.h"

namespace tavrin::json {

// The kind of a value in the reader's words: "integer `5`", "floating point `3.5`",
// "string \"x\"", "boolean `true`", "unit value", "sequence", "map".
std::string describe_kind(const nlohmann::json& v);

// Reads an already parsed value with `read`.
Status read_value(const nlohmann::json& value, const ElementFn& read);

// One record of type T from a whole text or from a parsed value, read by `read`.
template <class T>
Result<T> read_text_as(std::string_view text, Status (*read)(Reader&, T&)) {
    T out{};
    if (Status st = read_text(text, [&](Reader& r) { return read(r, out); }); !st) return st.failure();
    return out;
}

template <class T>
Result<T> read_value_as(const nlohmann::json& value, Status (*read)(Reader&, T&)) {
    T out{};
    if (Status st = read_value(value, [&](Reader& r) { return read(r, out); }); !st) return st.failure();
    return out;
}

// Compact and pretty text of a value; invalid UTF-8 is replaced, never thrown.
std::string dump(const nlohmann::json& v);
std::string dump(const nlohmann::ordered_json& v);
std::string dump_pretty(const nlohmann::json& v);
std::string dump_pretty(const nlohmann::ordered_json& v);

// Appends a valid UTF-8 text as the JSON string that dump prints for it, for
// writers that print a long listing without building its tree first.
void append_string(std::string& out, std::string_view text);

}  // namespace tavrin::json
