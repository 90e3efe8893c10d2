// The one strict JSON reader of the program.
//
// Texts are read with exact error texts ("EOF while parsing a list at line 1
// column 5", "trailing characters", "recursion limit exceeded", ...), duplicate
// key awareness and a nesting limit of 128. Records are read through `Reader`,
// which has two sources: JSON text (errors carry " at line L column C") and an
// already parsed value (no position). Record readers are written once against
// `Reader` and serve both.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace tavrin::json {

// nullopt on success, else the error text.
using Status = std::optional<std::string>;

struct Field {
    std::string_view name;
    bool required = true;             // object form: missing is "missing field `name`"
    bool required_in_array = true;    // array form: missing makes "invalid length N, expected ..."
};

class Reader;
// Reads the value of field `index` (of the `fields` given to `record`).
using FieldFn = std::function<Status(std::size_t index, Reader& reader)>;
using ElementFn = std::function<Status(Reader& reader)>;

class Reader {
public:
    virtual ~Reader() = default;

    virtual Status string(std::string& out) = 0;                          // "a string"
    virtual Status optional_string(std::optional<std::string>& out) = 0;  // null is absent
    virtual Status u32(std::uint32_t& out) = 0;                           // "u32"
    virtual Status boolean(bool& out) = 0;                                // "a boolean"
    virtual Status value(nlohmann::json& out) = 0;                        // any JSON value
    virtual Status optional_value(std::optional<nlohmann::json>& out) = 0;  // null is absent
    // A JSON array, each element read by `element` ("a sequence").
    virtual Status sequence(const ElementFn& element) = 0;
    // A JSON object of string values ("a map"); a repeated key keeps its last value.
    virtual Status string_map(std::map<std::string, std::string>& out) = 0;
    // A record: an object whose known keys are read by `fn`, or an array holding
    // the fields in order. `name` is the record's expected text, "struct Shortcut".
    virtual Status record(std::string_view name, std::span<const Field> fields, const FieldFn& fn) = 0;
    // Skips one value of any kind.
    virtual Status ignore() = 0;
};

// The kind of a value in the reader's words: "integer `5`", "floating point `3.5`",
// "string \"x\"", "boolean `true`", "unit value", "sequence", "map".
std::string describe_kind(const nlohmann::json& v);

// Parses the whole text as one JSON value (objects keep the last of repeated keys).
Result<nlohmann::json> parse(std::string_view text);

// Reads the whole text with `read` (white space may surround the value, nothing else).
Status read_text(std::string_view text, const ElementFn& read);

// Reads an already parsed value with `read`.
Status read_value(const nlohmann::json& value, const ElementFn& read);

// One record of type T from a whole text or from a parsed value, read by `read`.
template <class T>
Result<T> read_text_as(std::string_view text, Status (*read)(Reader&, T&)) {
    T out{};
    if (auto st = read_text(text, [&](Reader& r) { return read(r, out); })) return fail(std::move(*st));
    return out;
}

template <class T>
Result<T> read_value_as(const nlohmann::json& value, Status (*read)(Reader&, T&)) {
    T out{};
    if (auto st = read_value(value, [&](Reader& r) { return read(r, out); })) return fail(std::move(*st));
    return out;
}

// Compact and pretty text of a value; invalid UTF-8 is replaced, never thrown.
std::string dump(const nlohmann::json& v);
std::string dump(const nlohmann::ordered_json& v);
std::string dump_pretty(const nlohmann::json& v);
std::string dump_pretty(const nlohmann::ordered_json& v);

}  // namespace tavrin::json
