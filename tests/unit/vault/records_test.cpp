/*
 * Checks the shortcut record writers, readers and id helpers against each other. sample() builds
 * one fixed shortcut: the compact test pins its text byte for byte, and the round-trip test reads
 * that same text back through both the text reader and the parsed-value reader. The error tests
 * pin the first error each reader reports: with line and column for text, with no position for
 * values. The list tests tie serialize_shortcuts to the library dump of shortcuts_to_json. The id
 * tests fix exact matching, in-place upsert of the first match and removal of every match.
 */
#include "vault/records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/case_names.h"

namespace {

using namespace tavrin;

// The name holds quotes, and step a's value holds a slash, a newline, byte 0x01 and two non-ASCII
// bytes. CompactForm shows that only the quotes, the newline and 0x01 are escaped.
Shortcut sample() {
    Shortcut s;
    s.id = "sc-1";
    s.name = "Daily \"Report\"";
    s.icon = "bolt";
    s.color = "blue";
    s.actionsCount = 7;  // written as held, not recounted
    s.category = "Work";
    // Step a has no parameter and no params, so it writes "parameter":null and no params key at
    // all.
    ShortcutStep a{"step-1", "text", "Say", "a/b\n\x01\xC3\xA9", std::nullopt, {}};
    // Step b's parameter is an empty string rather than absent, so it writes "" and not null; its
    // non-empty params are written as an object.
    ShortcutStep b{"step-2", "run-shell-command", "Run", "", std::string(), {{"command", "ls"}}};
    s.steps = {a, b};
    return s;
}

// The keys come out in a fixed order, and an unset description is still written, as null, between
// actionsCount and category.
TEST(RecordWriters, CompactForm) {
    EXPECT_EQ(serialize_shortcut(sample()),
              R"({"id":"sc-1","name":"Daily \"Report\"","icon":"bolt","color":"blue","actionsCount":7,)"
              R"("description":null,"category":"Work","steps":[)"
              R"({"id":"step-1","type":"text","title":"Say","value":"a/b\n\u0001)" "\xC3\xA9" R"(","parameter":null},)"
              R"({"id":"step-2","type":"run-shell-command","title":"Run","value":"","parameter":"","params":{"command":"ls"}}]})");
}

// Setting description to "" makes the pretty form print "" where an unset one would print null.
// Empty steps print as [] on the same line.
TEST(RecordWriters, PrettyFormOfAShortcutWithoutSteps) {
    Shortcut s;
    s.id = "a";
    s.description = "";
    EXPECT_EQ(serialize_shortcut_pretty(s),
              "{\n  \"id\": \"a\",\n  \"name\": \"\",\n  \"icon\": \"\",\n  \"color\": \"\",\n"
              "  \"actionsCount\": 0,\n  \"description\": \"\",\n  \"category\": \"\",\n  \"steps\": []\n}");
    // An empty list prints as [] with no newline.
    EXPECT_EQ(serialize_shortcuts_pretty({}), "[]");
}

// Equality with sample() proves that a null parameter reads back as nullopt and "" reads back as
// an empty string. Both readers must agree on this.
TEST(RecordReaders, RoundTripFromTextAndValue) {
    std::string text = serialize_shortcut(sample());
    auto from_text = shortcut_from_json(text);
    ASSERT_TRUE(from_text.ok()) << from_text.error();
    EXPECT_EQ(*from_text, sample());
    auto from_value = shortcut_from_value(nlohmann::json::parse(text));
    ASSERT_TRUE(from_value.ok()) << from_value.error();
    EXPECT_EQ(*from_value, sample());
}

// 4294967295 is the largest u32 and is accepted. Keys the record does not know, such as "extra"
// and a step's "x", are skipped however deeply they nest.
TEST(RecordReaders, NullAbsentAndEmpty) {
    auto r = shortcut_from_json(
        R"({"id":"a","name":"n","icon":"i","color":"c","actionsCount":4294967295,"category":"k",)"
        R"("extra":{"deep":[1,{"x":null}]},"steps":[{"id":"s","type":"t","title":"","value":"","params":{}},)"
        R"({"id":"s2","type":"t","title":"","value":"","parameter":null,"x":1}]})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->actionsCount, 4294967295u);
    EXPECT_FALSE(r->description.has_value());
    EXPECT_TRUE(r->steps[0].params.empty());
    EXPECT_FALSE(r->steps[1].parameter.has_value());
    // Writing back drops the skipped keys and omits params when they are empty, so a round trip
    // does not keep unknown data.
    std::string written = serialize_shortcut(*r);
    EXPECT_EQ(written.find("params"), std::string::npos);
    EXPECT_EQ(written.find("extra"), std::string::npos);
}

// The exact, whole error message expected for one input text.
struct ErrCase {
    std::string text;
    std::string error;
};

class ShortcutTextErrors : public ::testing::TestWithParam<ErrCase> {};

// Only the first error is reported, so each case holds a single fault.
TEST_P(ShortcutTextErrors, FirstErrorWithPosition) {
    auto r = shortcut_from_json(GetParam().text);
    ASSERT_FALSE(r.ok()) << GetParam().text;
    EXPECT_EQ(r.error(), GetParam().error);
}

// kHead is 44 characters, so "actionsCount": ends at column 59. The number after it starts at
// column 60, and the errors point at its last character: 3.0 at 62, -1 at 61, 4294967296 at 69.
const std::string kHead = R"({"id":"a","name":"n","icon":"i","color":"c",)";

// A positional array is read as a Shortcut of 8 elements. Three elements fail at the closing
// bracket, at column 13. A ninth element gives "trailing characters" at its own column, 32, rather
// than a length error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortcutTextErrors,
    ::testing::Values(
        ErrCase{"{}", "missing field `id` at line 1 column 2"},
        ErrCase{R"({"id":"a"})", "missing field `name` at line 1 column 10"},
        ErrCase{R"({"id":"a","Name":"x"})", "missing field `name` at line 1 column 21"},
        ErrCase{R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
        ErrCase{R"({"id":[1]})", "invalid type: sequence, expected a string at line 1 column 6"},
        ErrCase{R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
        ErrCase{R"(["a","b","c"])", "invalid length 3, expected struct Shortcut with 8 elements at line 1 column 13"},
        ErrCase{R"(["a","b","c","d",1,null,"k",[],9])", "trailing characters at line 1 column 32"},
        ErrCase{"5", "invalid type: integer `5`, expected struct Shortcut at line 1 column 1"},
        ErrCase{"null", "invalid type: unit value, expected struct Shortcut at line 1 column 4"},
        ErrCase{kHead + R"("actionsCount":3.0})", "invalid type: floating point `3.0`, expected u32 at line 1 column 62"},
        ErrCase{kHead + R"("actionsCount":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 61"},
        ErrCase{kHead + R"("actionsCount":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 69"},
        ErrCase{kHead + R"("actionsCount":1,"category":"k","steps":{}})",
                "invalid type: map, expected a sequence at line 1 column 84"},
        ErrCase{kHead + R"("actionsCount":1,"category":"k","steps":[{"id":"s","type":"t","title":"","value":"","params":{"timeoutSeconds":30}}]})",
                "invalid type: integer `30`, expected a string at line 1 column 157"},
        ErrCase{kHead + R"("actionsCount":1,"category":"k","steps":[["s","t","x"]]})",
                "invalid length 3, expected struct ShortcutStep with 6 elements at line 1 column 98"}),
    [](const ::testing::TestParamInfo<ErrCase>& info) { return tavrin::testing::case_name(info.param.error, info.index); });

// A positional step takes 5 or 6 elements: the fifth is the parameter, where null means none, and
// the optional sixth is the params map.
TEST(RecordReaders, PositionalStepTakesAnOptionalSixth) {
    // Reads a step on its own through read_shortcut_step, with no enclosing shortcut.
    const auto step_from = [](std::string_view text) { return tavrin::json::read_text_as(text, &read_shortcut_step); };
    auto five = step_from(R"(["s","t","x","v",null])");
    ASSERT_TRUE(five.ok()) << five.error();
    EXPECT_TRUE(five->params.empty());
    auto six = step_from(R"(["s","t","x","v","p",{"k":"v"}])");
    ASSERT_TRUE(six.ok()) << six.error();
    EXPECT_EQ(six->params.at("k"), "v");
    EXPECT_EQ(*six->parameter, "p");
}

// The value reader gives the same wording as the text reader without the position suffix, except
// for an over-long array, which it reports as an invalid length.
TEST(RecordReaders, ValueErrorsCarryNoPosition) {
    using nlohmann::json;
    struct C {
        json v;
        std::string error;
    };
    for (const auto& c : std::vector<C>{
             {json::parse(R"(["a","b","c","d",1,null,"k",[],9])"), "invalid length 9, expected fewer elements in array"},
             {json::parse(R"(["a","b"])"), "invalid length 2, expected struct Shortcut with 8 elements"},
             {json(nullptr), "invalid type: unit value, expected struct Shortcut"},
             {json::parse(R"({"name":"n"})"), "missing field `id`"},
             // keys are examined in byte order: "actionsCount" before "id"
             {json::parse(R"({"id":1,"actionsCount":-1})"), "invalid value: integer `-1`, expected u32"},
             {json::parse(R"({"id":"a","name":"n","icon":"i","color":"c","actionsCount":1,"category":"k","steps":[5]})"),
              "invalid type: integer `5`, expected struct ShortcutStep"}}) {
        auto r = shortcut_from_value(c.v);
        ASSERT_FALSE(r.ok()) << c.v.dump();
        EXPECT_EQ(r.error(), c.error);
    }
}

// The list is written record by record; it must read as the library's dump of the whole array.
TEST(RecordWriters, ListTextIsTheLibrarysDump) {
    // other has no description and no steps, so the lists also cover a null field and an empty
    // array.
    Shortcut other = sample();
    other.id = "sc-2";
    other.description.reset();
    other.steps.clear();
    // The three lists are empty, a single record, and three records with one repeated, which
    // checks the separators and the brackets.
    for (const std::vector<Shortcut>& list : {std::vector<Shortcut>{}, {sample()}, {sample(), other, sample()}})
        EXPECT_EQ(serialize_shortcuts(list), tavrin::json::dump(shortcuts_to_json(list)));
}

// One bad member fails the whole list, and a lone object is not accepted in place of an array.
TEST(RecordReaders, LegacyListReadsAllOrNothing) {
    std::string one = serialize_shortcut(sample());
    auto ok = shortcuts_from_json("[" + one + "," + one + "]");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->size(), 2u);
    EXPECT_FALSE(shortcuts_from_json("[" + one + ",{}]").ok());
    EXPECT_FALSE(shortcuts_from_json(one).ok());
}

// Ids are compared exactly, and two shortcuts may share one: a save replaces
// the first in place, a delete removes them all.
TEST(ShortcutIds, FindUpsertAndRemove) {
    // Builds a shortcut with only id and name set.
    const auto named = [](std::string id, std::string name) {
        Shortcut s;
        s.id = std::move(id);
        s.name = std::move(name);
        return s;
    };
    // Each entry prints as "id:name", so the assertions show order and which duplicate changed.
    const auto names = [](const std::vector<Shortcut>& list) {
        std::vector<std::string> out;
        for (const Shortcut& s : list) out.push_back(s.id + ":" + s.name);
        return out;
    };
    // Two entries share "dup", and "b" has "dup" as its name, which shows that names are never
    // matched.
    std::vector<Shortcut> list = {named("a", "A1"), named("dup", "D1"), named("b", "dup"), named("dup", "D2")};

    EXPECT_EQ(find_shortcut_by_id(list, "dup"), &list[1]);
    // These miss because of case, a trailing space, emptiness, or being a name rather than an id.
    for (std::string_view miss : {"Dup", "dup ", "", "A1"}) EXPECT_EQ(find_shortcut_by_id(list, miss), nullptr) << miss;

    // Only the first "dup", at index 1, is replaced, and in place; D2 is left as it was.
    upsert_shortcut_by_id(list, named("dup", "D1 renamed"));
    // "Dup" matches nothing, so it is appended at the end.
    upsert_shortcut_by_id(list, named("Dup", "new"));
    EXPECT_EQ(names(list), (std::vector<std::string>{"a:A1", "dup:D1 renamed", "b:dup", "dup:D2", "Dup:new"}));

    // Returns how many entries went: both "dup" entries. A missing id returns 0 and changes
    // nothing.
    EXPECT_EQ(remove_shortcut_by_id(list, "dup"), 2u);
    EXPECT_EQ(remove_shortcut_by_id(list, "missing"), 0u);
    EXPECT_EQ(names(list), (std::vector<std::string>{"a:A1", "b:dup", "Dup:new"}));
}

}  // namespace
