/*
 * Tests format_number and parse_number. format_number writes a double in plain decimal, never with
 * an exponent: fractions get the fewest digits that read back to the same value, and whole values
 * are written out in full. parse_number takes an optional sign, digits with an optional point and
 * exponent, or inf, infinity and nan words. It refuses any surrounding text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/numbers.h"

namespace {

using tavrin::format_number;
using tavrin::parse_number;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FormatNumber, Cases) {
    struct C {
        double in;
        std::string out;
    };
    // Negative zero prints as "0", and every NaN prints as "NaN" whatever its sign bit.
    // 9007199254740993 has no double; it rounds to 2^53, which prints as 9007199254740992.
    for (const auto& c : std::vector<C>{
             {0, "0"},
             {-0.0, "0"},
             {42, "42"},
             {-5, "-5"},
             {2.5, "2.5"},
             {-2.5, "-2.5"},
             {0.1 + 0.2, "0.30000000000000004"},
             {1.0 / 3, "0.3333333333333333"},
             {1e-7, "0.0000001"},
             {123456789.125, "123456789.125"},
             {9007199254740993.0, "9007199254740992"},
             {9223372036854775807.0, "9223372036854775808"},  // 2^63, just past int64
             {1e20, "100000000000000000000"},
             {-1e20, "-100000000000000000000"},
             {1e23, "99999999999999991611392"},  // the double nearest 1e23, exactly
             {kInf, "inf"},
             {-kInf, "-inf"},
             {std::nan(""), "NaN"},
             {-std::nan(""), "NaN"},
         }) {
        EXPECT_EQ(format_number(c.in), c.out) << c.out;
    }
}

TEST(FormatNumber, ExtremesPrintInFullAndReadBack) {
    for (double v : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                     1e300, 1e-300}) {
        std::string text = format_number(v);
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
        EXPECT_EQ(parse_number(text), v) << text;
    }
    // The sizes follow from the exponents: max is about 1.8e308, a 309-digit integer, and
    // denorm_min is shortest as 5e-324, which in plain decimal is "0.", then 323 zeros and a 5,
    // 326 characters.
    EXPECT_EQ(format_number(std::numeric_limits<double>::max()).size(), 309u);
    EXPECT_EQ(format_number(std::numeric_limits<double>::denorm_min()).size(), 326u);
}

TEST(ParseNumber, Accepts) {
    struct C {
        std::string in;
        double out;
    };
    for (const auto& c : std::vector<C>{
             {"0", 0},
             {"12", 12},
             {"+12", 12},
             {"-12", -12},
             {"1.5", 1.5},
             {".5", 0.5},
             {"5.", 5},
             {"-.5", -0.5},
             {"1e3", 1000},
             {"1E-3", 0.001},
             {"+2.5e+2", 250},
             {"inf", kInf},
             {"+Infinity", kInf},
             {"-INF", -kInf},
             {"1e400", kInf},
             {"-1e400", -kInf},
             {"123456789e99999999999999999999", kInf},
             {"0.00001e-400", 0},
             {"5e-324", std::numeric_limits<double>::denorm_min()},
         }) {
        auto v = parse_number(c.in);
        ASSERT_TRUE(v.has_value()) << c.in;
        EXPECT_EQ(*v, c.out) << c.in;
    }
    EXPECT_TRUE(std::isnan(*parse_number("nan")));
    EXPECT_TRUE(std::isnan(*parse_number("NaN")));
    // Underflow keeps the sign, so "-1e-400" reads as negative zero.
    EXPECT_TRUE(std::signbit(*parse_number("-1e-400")));
    EXPECT_FALSE(std::signbit(*parse_number("1e-400")));
    EXPECT_TRUE(std::signbit(*parse_number("-0")));
}

TEST(ParseNumber, RefusesAnythingButAWholeNumber) {
    // Signs without digits, doubled signs, leading or trailing space or bytes, hex, comma decimals
    // and digit separators are all refused.
    for (std::string bad : {"", "+", "-", ".", "++1", "+-1", "--1", " 1", "1 ", "1e", "1e+",
                            "1.2.3", "0x10", "1,5", "abc", "infx", "1\xC2\xA0", "1_000"}) {
        EXPECT_FALSE(parse_number(bad).has_value()) << bad;
    }
}

}  // namespace
