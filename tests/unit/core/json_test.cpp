/*
 * Checks three helpers of the JSON layer against nlohmann::json: the words error messages use to
 * name a value's kind, how dump treats invalid UTF-8, and append_string, which must produce the
 * same bytes as the library's dump of a string.
 */
#include "core/json.h"

#include "support/json_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DescribeKind, ReaderWords) {
    using nlohmann::json;
    struct K {
        json v;
        std::string words;
    };
    // A whole float keeps its ".0" so it is told apart from an integer; strings are shown quoted
    // and escaped, and arrays, objects and null by name only.
    for (const auto& k : std::vector<K>{{json(5), "integer `5`"},
                                        {json(-1), "integer `-1`"},
                                        {json(3.0), "floating point `3.0`"},
                                        {json(2.5), "floating point `2.5`"},
                                        {json("a\"b\n"), "string \"a\\\"b\\n\""},
                                        {json(true), "boolean `true`"},
                                        {json(nullptr), "unit value"},
                                        {json::array(), "sequence"},
                                        {json::object(), "map"}}) {
        EXPECT_EQ(tavrin::json::describe_kind(k.v), k.words);
    }
}

TEST(Dump, NeverThrowsOnInvalidUtf8) {
    // The 0xFF byte cannot begin a UTF-8 sequence; dump writes the replacement character in its
    // place.
    nlohmann::json v = std::string("a\xFF");
    EXPECT_EQ(tavrin::json::dump(v), "\"a\xEF\xBF\xBD\"");
}

// The direct writer must print what the library prints, byte for byte.
TEST(AppendString, MatchesTheLibrary) {
    for (const std::string& text : tavrin::testing::json_escape_texts()) {
        std::string out = "x";
        tavrin::json::append_string(out, text);
        EXPECT_EQ(out, "x" + tavrin::json::dump(nlohmann::json(text))) << text;
    }
}

}  // namespace
