#include "core/json.h"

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
    nlohmann::json v = std::string("a\xFF");
    EXPECT_EQ(tavrin::json::dump(v), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
