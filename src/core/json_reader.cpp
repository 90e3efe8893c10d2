/*
 * Builds the error texts shared by both JSON readers, so a record fails with the same words
 * whether it was read from text or from a parsed value. Each function returns a fresh string, and
 * the readers append positions themselves where they have them.
 */
#include "core/json_reader.h"

#include <charconv>
#include <cmath>

#include "core/utf8.h"

namespace tavrin::json::wording {

std::string float_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // Fixed notation spells out very large and very tiny doubles in full, up to a few hundred
    // characters, so the buffer is sized above that. The value 3 prints as "3" and then becomes
    // "3.0".
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// A text the way the reader quotes it inside a type error: "a\"b\n".
std::string debug_quote(std::string_view s) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < s.size()) {
        // Works on decoded code points, so a multi-byte character is judged and re-encoded as a
        // whole.
        char32_t cp = next_code_point(s, pos);
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        bool unprintable = cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0xAD || cp == 0x2028 ||
                           cp == 0x2029 || (cp >= 0x200B && cp <= 0x200F) || cp == 0xFEFF;
        if (unprintable) {
            char hex[16];
            auto r = std::to_chars(hex, hex + sizeof hex, static_cast<unsigned>(cp), 16);
            out += "\\u{";
            out.append(hex, r.ptr);
            out += "}";
        } else {
            append_utf8(out, cp);
        }
    }
    out += "\"";
    return out;
}

std::string invalid_type(const std::string& found, std::string_view expected) {
    std::string s = "invalid type: " + found + ", expected ";
    s += expected;
    return s;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    std::string s = "invalid length " + std::to_string(n) + ", expected ";
    s += expected;
    return s;
}

std::string struct_length_text(std::string_view name, std::size_t fields) {
    std::string s(name);
    // The singular is used only for exactly one: struct_length_text("struct Shortcut", 1) gives
    // "struct Shortcut with 1 element".
    s += " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
    return s;
}

std::string missing_field(std::string_view name) {
    std::string s = "missing field `";
    s += name;
    s += "`";
    return s;
}

std::string duplicate_field(std::string_view name) {
    std::string s = "duplicate field `";
    s += name;
    s += "`";
    return s;
}

std::string u32_out_of_range(const std::string& integer) {
    return "invalid value: integer `" + integer + "`, expected u32";
}

}  // namespace tavrin::json::wording
