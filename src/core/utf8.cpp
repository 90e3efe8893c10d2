/*
 * Decodes and checks UTF-8 by hand, one code point at a time. next_code_point is the core, and
 * every other function here walks text with it. So they all agree on where a code point ends and
 * all treat each maximal invalid subpart as a single U+FFFD. Validation, counting, trimming and
 * lossy conversion differ only in what they do with each decoded value.
 */
#include "core/utf8.h"

namespace tavrin {

// pos must be below s.size(), because the first byte is read unchecked. Lead bytes C0, C1 and F5
// to FF never start a sequence, so each becomes one U+FFFD by itself.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // The narrowed second-byte ranges refuse overlong forms (E0, F0), surrogates (ED) and
        // values past U+10FFFF (F4). For "\xE0\x80" the 0x80 is below A0, so pos stops before it,
        // and the stray 0x80 then decodes as a second U+FFFD.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++pos;
        return 0xFFFD;
    }
    std::size_t k = pos + 1;
    for (std::size_t n = 0; n < need; ++n, ++k) {
        if (k >= s.size()) {
            // For a sequence cut off at the end, pos lands on s.size(), so the caller's loop
            // stops.
            pos = k;
            return 0xFFFD;
        }
        unsigned char b = byte(k);
        unsigned char l = n == 0 ? lo : 0x80, h = n == 0 ? hi : 0xBF;
        if (b < l || b > h) {
            pos = k;  // the maximal invalid subpart ends before this byte
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    pos = k;
    return cp;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (static_cast<unsigned char>(s[pos]) < 0x80) {
            ++pos;
            continue;
        }
        std::size_t before = pos;
        char32_t cp = next_code_point(s, pos);
        // A U+FFFD passes only when its bytes were that character's own encoding EF BF BD. Any
        // other U+FFFD marks an invalid subpart.
        if (cp == 0xFFFD && s.substr(before, pos - before) != "\xEF\xBF\xBD") return false;
    }
    return true;
}

std::size_t code_point_count(std::string_view s) {
    std::size_t pos = 0, n = 0;
    while (pos < s.size()) {
        next_code_point(s, pos);
        ++n;
    }
    return n;
}

// Chooses 1 to 4 bytes by the code point's range. U+00E9 gives C3 A9: 0xE9 >> 6 is 3 and 0xE9 &
// 0x3F is 0x29.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t next = pos;
        // A copy of pos is advanced so that, at the first non-space code point, pos still points
        // at its first byte.
        if (!is_white_space(next_code_point(s, next))) break;
        pos = next;
    }
    return s.substr(pos);
}

std::string_view trim_white_space_end(std::string_view s) {
    // Walk forward, remembering where the last non-space code point ended.
    std::size_t pos = 0, end = 0;
    while (pos < s.size()) {
        char32_t cp = next_code_point(s, pos);
        // end moves just past each non-space code point. So text of only white space gives an
        // empty view, and an invalid byte, decoded as U+FFFD, is never trimmed.
        if (!is_white_space(cp)) end = pos;
    }
    return s.substr(0, end);
}

std::string_view trim_white_space(std::string_view s) {
    return trim_white_space_end(trim_white_space_start(s));
}

std::string lossy_utf8(std::string_view s) {
    // Valid input comes back as an unchanged copy. Each replaced subpart may grow from one byte to
    // three, which is why extra room is reserved.
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t pos = 0;
    while (pos < s.size()) append_utf8(out, next_code_point(s, pos));
    return out;
}

}  // namespace tavrin
