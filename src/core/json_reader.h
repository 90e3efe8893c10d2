// The record-reading interface that both sources of JSON implement: a text
// (json_text.h, errors carry " at line L column C") and an already parsed
// value (json.h, no position). Record readers are written once against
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

// The words of the errors both readers report, so that a record read from a
// text and from a parsed value fails alike.
namespace wording {

// A double as the errors print it: "3.0", "2.5", "NaN", "-inf".
std::string float_text(double d);
// A text as a type error quotes it: "a\"b\n", unprintable code points as \u{..}.
std::string debug_quote(std::string_view s);
std::string invalid_type(const std::string& found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
// "struct Shortcut with 8 elements"
std::string struct_length_text(std::string_view name, std::size_t fields);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string u32_out_of_range(const std::string& integer);

}  // namespace wording
}  // namespace tavrin::json
