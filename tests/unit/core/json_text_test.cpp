/*
 * Tests the text parser's error messages and positions, its nesting bound, which number and string
 * kinds it keeps, and its rejection of invalid UTF-8. Every error has the form "<what> at line L
 * column C". Each syntax case runs as its own parameterised test, named after its expected error.
 */
#include "core/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/case_names.h"

using tavrin::json::parse;

namespace {

// One input and the full error text that parse must return for it.
struct Case {
    std::string text;
    std::string error;  // empty: parses
};

class ParseErrors : public ::testing::TestWithParam<Case> {};

// The whole message, position included, must match. The column is that of the last character read,
// so the empty text reports column 0 and "[1 2]" reports column 4, where the 2 stands.
TEST_P(ParseErrors, ExactTextAndPosition) {
    const auto& c = GetParam();
    auto r = parse(c.text);
    if (c.error.empty()) {
        EXPECT_TRUE(r.ok()) << r.error();
    } else {
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, ParseErrors,
    ::testing::Values(
        Case{"", "EOF while parsing a value at line 1 column 0"},
        Case{"   ", "EOF while parsing a value at line 1 column 3"},
        Case{"[", "EOF while parsing a list at line 1 column 1"},
        Case{"[1,", "EOF while parsing a value at line 1 column 3"},
        Case{"{", "EOF while parsing an object at line 1 column 1"},
        Case{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        Case{"\"abc", "EOF while parsing a string at line 1 column 4"},
        Case{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        Case{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        Case{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        Case{"nul", "EOF while parsing a value at line 1 column 3"},
        Case{"nulx", "expected ident at line 1 column 4"},
        Case{"x", "expected value at line 1 column 1"},
        Case{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a BOM is not JSON
        Case{"\"\\x\"", "invalid escape at line 1 column 3"},
        Case{"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        Case{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        Case{"01", "invalid number at line 1 column 2"},
        Case{"-", "EOF while parsing a value at line 1 column 1"},
        Case{"-a", "invalid number at line 1 column 2"},
        Case{"1.", "EOF while parsing a value at line 1 column 2"},
        Case{"1.x", "invalid number at line 1 column 3"},
        Case{"1e", "EOF while parsing a value at line 1 column 2"},
        Case{"1e+x", "invalid number at line 1 column 4"},
        Case{"1e400", "number out of range at line 1 column 5"},
        Case{"1e-400", ""},
        Case{"123456789012345678901234567890", ""},
        Case{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        Case{"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 7"},
        Case{"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 8"},
        Case{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        Case{"\"\\uD83D\\uDE00\"", ""},
        Case{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Case{"{1:2}", "key must be a string at line 1 column 2"},
        Case{"{\"a\":1,2}", "key must be a string at line 1 column 8"},
        Case{"[1,]", "trailing comma at line 1 column 4"},
        Case{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        Case{"1 2", "trailing characters at line 1 column 3"},
        Case{"{} {}", "trailing characters at line 1 column 4"},
        Case{"\n\n  x", "expected value at line 3 column 3"},
        Case{" \t\r\n{\"a\" : [ true , false , null ] } \n", ""}),
    [](const ::testing::TestParamInfo<Case>& info) {
        // Several cases share one message, such as "trailing comma", so the index is passed along
        // with the name.
        return tavrin::testing::case_name(info.param.error.empty() ? "parses" : info.param.error, info.index);
    });

// 127 nested arrays parse; the 128th opening bracket is where the limit is reached, so the error
// names column 128.
TEST(Parse, NestingIsBoundedAt128) {
    std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse(ok).ok());
    auto deep = parse(std::string(128, '[') + std::string(128, ']'));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 128");
    // Far deeper input must fail the same way instead of exhausting the stack.
    EXPECT_FALSE(parse(std::string(1'000'000, '[')).ok());
    EXPECT_FALSE(parse(std::string(500'000, '{') ).ok());
}

TEST(Parse, ValuesKeepTheirKinds) {
    auto r = parse(R"({"u":5,"i":-3,"f":3.0,"z":-0,"s":"a\u00e9\ud83d\ude00/","b":[true,null],"d":{"k":1,"k":2}})");
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& v = *r;
    // 5 is read as unsigned and -3 as a signed integer, which are the library's integer kinds,
    // while 3.0 stays a float.
    EXPECT_TRUE(v["u"].is_number_unsigned());
    EXPECT_TRUE(v["i"].is_number_integer());
    EXPECT_TRUE(v["f"].is_number_float());
    EXPECT_TRUE(v["z"].is_number_float());
    EXPECT_TRUE(std::signbit(v["z"].get<double>()));
    EXPECT_EQ(v["s"], "a\xC3\xA9\xF0\x9F\x98\x80/");
    EXPECT_EQ(v["d"]["k"], 2);  // the last of repeated keys
}

TEST(Parse, InvalidUtf8IsRejected) {
    // The 0xFF byte is at column 3, the opening quote being column 1.
    auto r = parse("\"a\xFF\"");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid unicode code point at line 1 column 3");
}

}  // namespace
