#pragma once

#include <string>
#include <vector>

namespace tavrin::testing {

// Texts that exercise every escape class of a JSON string writer: quotes and
// backslashes, the short escapes, NUL and other control characters, DEL,
// non-ASCII, U+2028, and text that looks like an escape.
inline std::vector<std::string> json_escape_texts() {
    using namespace std::string_literals;
    return {
        "",
        "plain words",
        "quote \" backslash \\ slash /",
        "\b\f\n\r\t",
        "nul \0 one \x01 unit \x1f del \x7f"s,
        "caf\xC3\xA9 \xE2\x80\xA8 line separator \xF0\x9F\x98\x80",
        "\\u0041 stays text",
    };
}

}  // namespace tavrin::testing
