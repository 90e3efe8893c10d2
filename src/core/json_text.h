// The strict JSON text reader: exact error texts ("EOF while parsing a list at
// line 1 column 5", "trailing characters", "recursion limit exceeded", ...),
// duplicate field detection in records and a nesting limit of 128.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/result.h"

namespace tavrin::json {

// Parses the whole text as one JSON value (objects keep the last of repeated keys).
Result<nlohmann::json> parse(std::string_view text);

// Reads the whole text with `read` (white space may surround the value, nothing else).
Status read_text(std::string_view text, const ElementFn& read);

}  // namespace tavrin::json
