#include "vault/yaml_quoting.h"

#include "core/utf8.h"

namespace tavrin {

namespace {

// A cursor that consumes greedily; that is exact for the forms below, since
// no repeated class in them can also match what follows it.
struct Scan {
    std::string_view s;
    std::size_t i = 0;

    bool end() const { return i == s.size(); }
    bool eat(char c) {
        if (i == s.size() || s[i] != c) return false;
        ++i;
        return true;
    }
    bool eat_one_of(std::string_view set) {
        if (i == s.size() || set.find(s[i]) == std::string_view::npos) return false;
        ++i;
        return true;
    }
    // Up to `max` characters of `set`; how many.
    std::size_t run(std::string_view set, std::size_t max = std::string_view::npos) {
        std::size_t n = 0;
        while (n < max && eat_one_of(set)) ++n;
        return n;
    }
};

constexpr std::string_view kDigits = "0123456789";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_in_any_case(std::string_view s, std::string_view word) {
    if (s.size() != word.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (lower(s[i]) != word[i]) return false;
    return true;
}

// The YAML 1.1 and 1.2 nulls, booleans, infinities and NaN, in every casing:
// some readers (Ruby Psych) ignore case.
bool typed_word(std::string_view s) {
    static constexpr std::string_view words[] = {"~",   "null", "true", "false", "yes",   "no",    "on",
                                                 "off", "y",    "n",    ".nan",  ".inf", "+.inf", "-.inf"};
    for (std::string_view w : words)
        if (same_in_any_case(s, w)) return true;
    return false;
}

// After a digit, sign or dot, only digits, `+ - . _ : ,` and the letters of
// exponents, base prefixes and hex digits: a number to some reader (`1,000`,
// `0X10`, `+_1`, `0o_7`, `1:30`, `2024-01-02`) or near enough to one that
// the next reader may take it for one.
bool number_like(std::string_view s) {
    const char first = s.front();
    if (!((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.')) return false;
    return s.find_first_not_of("0123456789+-._:,abcdefABCDEFoOxX") == std::string_view::npos;
}

// `[eE][-+]?[0-9]+`: a float to npm yaml, with neither integer nor fraction.
bool bare_exponent(std::string_view s) {
    Scan c{s};
    if (!c.eat_one_of("eE")) return false;
    c.eat_one_of("-+");
    return c.run(kDigits) > 0 && c.end();
}

// A date and a time with seconds, `T`, `t` or blanks between, an optional
// fraction and zone, the offset with or without its colon: every reader's
// timestamp lies within. (A date alone is number-like.)
bool timestamp(std::string_view s) {
    Scan c{s};
    c.eat('-');
    if (c.run(kDigits, 4) != 4 || !c.eat('-') || c.run(kDigits, 2) == 0 || !c.eat('-') || c.run(kDigits, 2) == 0)
        return false;
    if (!c.eat_one_of("Tt") && c.run(" \t") == 0) return false;
    if (c.run(kDigits, 2) == 0) return false;
    for (int field = 0; field < 2; ++field)  // minute, second
        if (!c.eat(':') || c.run(kDigits, 2) == 0) return false;
    if (c.eat('.')) c.run(kDigits);
    c.run(" \t");
    if (c.end() || (c.eat('Z') && c.end())) return true;
    if (!c.eat_one_of("-+") || c.run(kDigits, 2) == 0) return false;
    c.eat(':');
    c.run(kDigits, 2);
    return c.end();
}

bool plain_start(char32_t cp) {
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9')) return true;
    switch (cp) {
        case '_': case '/': case '.': case '(': case '$': case '+': case '=': case '^': case ';':
        case ')': case '~':
            return true;
        default:
            return cp >= 0xA0 && yaml_raw_printable(cp);
    }
}

}  // namespace

bool yaml_raw_printable(char32_t cp) {
    if (cp >= 0x20 && cp <= 0x7E) return true;
    if (cp < 0xA0) return false;  // C0, DEL, C1 (NEL included)
    if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) return false;
    return true;
}

bool plain_reads_as_itself(std::string_view s) {
    if (s.empty()) return false;
    std::size_t pos = 0;
    if (!plain_start(next_code_point(s, pos))) return false;
    if (s.back() == ' ' || s.back() == ':') return false;
    if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
    pos = 0;
    while (pos < s.size())
        if (!yaml_raw_printable(next_code_point(s, pos))) return false;
    return true;
}

bool plain_is_retyped(std::string_view s) {
    if (s.empty() || s == "=" || s == "<<") return true;  // YAML 1.1's value and merge keys
    return typed_word(s) || number_like(s) || bare_exponent(s) || timestamp(s);
}

}  // namespace tavrin
