// Locale-independent number text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// Shortest round-trip decimal text without exponent; whole numbers without a
// fractional part; "-0" prints as "0"; whole numbers beyond the 64-bit range
// print their exact digits.
std::string format_number(double value);

// A decimal floating-point number in the usual notation (optional sign,
// fraction, exponent; "inf", "infinity" and "nan" in any case). Nothing when the
// whole text is not such a number. Never depends on the locale.
std::optional<double> parse_number(std::string_view text);

}  // namespace tavrin
