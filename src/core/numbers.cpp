#include "core/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace tavrin {

std::string format_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return "0";  // also -0
    // Fixed notation with no precision is the shortest text that reads back as
    // the same value; whole values print all their digits, without a point.
    // The longest case (the smallest subnormal) is 326 characters.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (res.ec != std::errc()) return "NaN";  // cannot happen with this buffer
    return std::string(buf, res.ptr);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// For a syntactically valid decimal text that from_chars found out of range:
// whether its magnitude is large (overflow) rather than tiny (underflow).
// Compares the position of the first significant digit with the exponent.
bool magnitude_is_large(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    std::int64_t lead = 0;  // decimal exponent of the first non-zero digit, before 'e'
    bool seen_nonzero = false, in_fraction = false;
    std::int64_t int_digits = 0, frac_zeros = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.') {
            in_fraction = true;
            continue;
        }
        if (!is_digit(c)) break;
        if (!seen_nonzero) {
            if (c != '0') {
                seen_nonzero = true;
                if (in_fraction) lead = -frac_zeros - 1;
                else int_digits = 1;
            } else if (in_fraction) {
                ++frac_zeros;
            }
        } else if (!in_fraction) {
            ++int_digits;
        }
    }
    if (!seen_nonzero) return false;
    if (int_digits > 0) lead = int_digits - 1;
    std::int64_t exp = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
        for (; i < text.size() && is_digit(text[i]); ++i) {
            if (exp < 1'000'000'000) exp = exp * 10 + (text[i] - '0');  // saturate: far beyond range
        }
        if (neg) exp = -exp;
    }
    return lead + exp >= 0;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    const char* first = text.data();
    const char* last = first + text.size();
    double value = 0;
    auto res = std::from_chars(first, last, value, std::chars_format::general);
    if (res.ptr != last) return std::nullopt;
    if (res.ec == std::errc::result_out_of_range) {
        bool negative = text.front() == '-';
        if (magnitude_is_large(text))
            return negative ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
        return negative ? -0.0 : 0.0;
    }
    if (res.ec != std::errc()) return std::nullopt;
    return value;
}

}  // namespace tavrin
