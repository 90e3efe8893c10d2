/*
 * Table-driven tests for the text steps. Each Case seeds RuntimeState::output and runs a single
 * step through test::run_one. It then checks that the step succeeds, returns the expected text and
 * leaves that text as the new current output. The rows pin the edge rules each step keeps: when
 * the current output stands in for the value, how separators and case mappings treat multi-byte
 * characters, and how text_lines treats "\r".
 */
#include <gtest/gtest.h>

#include "engine/text_steps.h"
#include "engine_test_util.h"

namespace {

using namespace tavrin;
using test::step;

// One row: the step type, its value, an optional parameter, the output present before the step,
// and the text expected both as result and as new output.
struct Case {
    std::string type, value;
    std::optional<std::string> parameter, output;  // output: the current output before
    std::string expected;
};

// Every row gets a fresh RuntimeState, so output from one row cannot leak into the next. ASSERT_EQ
// ends a row at a failed status, and SCOPED_TRACE names the failing row.
void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        RuntimeState s;
        s.output = c.output;
        auto r = test::run_one(step("s1", c.type, c.value, c.parameter), s);
        SCOPED_TRACE(c.type + " value=" + c.value + " param=" + c.parameter.value_or("<none>"));
        ASSERT_EQ(r.status, StepStatus::Ok) << r.message.value_or("");
        EXPECT_EQ(r.output, std::optional<std::string>(c.expected));
        EXPECT_EQ(s.output, std::optional<std::string>(c.expected));  // these all set it
        EXPECT_FALSE(r.message);
    }
}

// A blank value, or "Shortcut Input" after trimming, falls back to the current output. A blank
// value with no current output yields "" rather than no output.
TEST(TextSteps, InputRule) {
    run_cases({
        {"text", "hi {input}", std::nullopt, "you", "hi you"},
        {"get-text", " Shortcut Input ", std::nullopt, "prev", "prev"},
        {"show-result", "", std::nullopt, std::nullopt, ""},
        {"show-result", "  ", std::nullopt, "prev", "prev"},
    });
}

// Named separators are matched exactly, so lower-case "spaces" is used as a literal separator. An
// empty separator frames each character with newlines, so "ab" becomes "\na\nb\n". With no
// parameter the text is split by lines.
TEST(TextSteps, Split) {
    run_cases({
        {"split", "a  b", "Spaces", {}, "a\n\nb"},
        {"split", "ab", "", {}, "\na\nb\n"},
        {"split", "\u00e9\U0001F600", "", {}, "\n\u00e9\n\U0001F600\n"},  // characters, not bytes
        {"split", "", "", {}, "\n"},
        {"split", ",a,,b,", "Commas", {}, "\na\n\nb\n"},
        {"split", "a\r\nb\n", std::nullopt, {}, "a\nb"},
        {"split", "a\r\nb\n", "New Lines", {}, "a\nb"},
        {"split", "a::b::", "::", {}, "a\nb\n"},
        {"split", "a b", "spaces", {}, "a b"},  // exact comparison: a custom separator
        {"split", "plain", "Spaces", {}, "plain"},
    });
}

// Items counts text_lines entries, so "a\n" is 1 and "" is 0. An unknown mode such as "items"
// counts the same way, and "x\r\ny\rz" is 2 because a lone "\r" does not split. Words splits on
// Unicode spaces, and Characters counts code points.
TEST(TextSteps, Count) {
    run_cases({
        {"count", "a\n\nb", "Items", {}, "3"},
        {"count", "a\n", std::nullopt, {}, "1"},
        {"count", "", "Items", "", "0"},
        {"count", "x\r\ny\rz", "items", {}, "2"},  // unknown mode counts lines; lone \r stays
        {"count", " two  words ", "Words", {}, "2"},
        {"count", "a\u3000b\u00a0c\td", "Words", {}, "4"},
        {"count", "\u00e9\U0001F600a", "Characters", {}, "3"},
    });
}

// Lines are split first, so a trailing newline adds no empty piece. With no parameter the pieces
// are joined by "\n", and any unnamed parameter, even empty, is used literally.
TEST(TextSteps, CombineText) {
    run_cases({
        {"combine-text", "a\r\nb\n", "Commas", {}, "a, b"},
        {"combine-text", "a\r\nb\n", std::nullopt, {}, "a\nb"},
        {"combine-text", "a\nb", "Spaces", {}, "a b"},
        {"combine-text", "a\nb", "", {}, "ab"},
        {"combine-text", "a\nb", " | ", {}, "a | b"},
    });
}

// The step value is the search text, the parameter is the replacement and the current output is
// the subject. An empty search puts the replacement around every character, so "abc" becomes
// "xaxbxcx".
TEST(TextSteps, ReplaceWorksOnTheCurrentOutput) {
    run_cases({
        {"replace-text", "", "x", std::nullopt, "x"},
        {"replace-text", "", "x", "abc", "xaxbxcx"},
        {"replace-text", "", "-", "\u00e9\u00e9", "-\u00e9-\u00e9-"},
        {"replace-text", "aa", "b", "aaa", "ba"},  // no overlaps, left to right
        {"replace-text", " a", std::nullopt, "b a a", "b"},  // search text is not trimmed
        {"replace-text", "zz", "y", "abc", "abc"},
    });
}

// Uppercase and Lowercase use full, locale-free mappings. Any other mode, including "uppercase",
// empty or missing, title-cases words separated only by spaces, so "one\ntwo" counts as one word.
TEST(TextSteps, ChangeCase) {
    run_cases({
        {"change-case", "stra\u00dfe", "Uppercase", {}, "STRASSE"},
        {"change-case", "i\u0131", "Uppercase", {}, "II"},  // root locale, not Turkish
        {"change-case", "\u039f\u0394\u039f\u03a3 \u03a3", "Lowercase", {}, "\u03bf\u03b4\u03bf\u03c2 \u03c3"},
        {"change-case", "\u0130", "Lowercase", {}, "i\u0307"},
        {"change-case", "ISTANBUL", "Lowercase", {}, "istanbul"},
        {"change-case", "hello  world", "uppercase", {}, "Hello  World"},
        {"change-case", " mcDonald's \u00dfig", std::nullopt, {}, " McDonald's SSig"},
        {"change-case", "one\ntwo\tthree", "", {}, "One\ntwo\tthree"},
        {"change-case", "\u01c6x", "Title", {}, "\u01c4x"},  // upper-case mapping, not title-case
        {"change-case", "a\xff b", "Uppercase", {}, "A\uFFFD B"},  // invalid bytes never fail the step
        {"change-case", "\xff" "a b", std::nullopt, {}, "\uFFFDa B"},
    });
}

// Each line is trimmed of Unicode whitespace and blank lines are dropped. A whitespace-only
// current output therefore trims to "".
TEST(TextSteps, TrimWhitespace) {
    run_cases({
        {"trim-whitespace", "  a  \n\n \u3000\n\tb\u00a0\r\n", std::nullopt, {}, "a\nb"},
        {"trim-whitespace", "   ", std::nullopt, "x y", "x y"},
        {"trim-whitespace", "", std::nullopt, " \n ", ""},
    });
}

TEST(TextSteps, CommentDoesNothing) {
    RuntimeState s;
    s.output = "keep";
    auto r = test::run_one(step("c", "comment", "{input}"), s);
    EXPECT_EQ(r, (StepResult{"c", "comment", StepStatus::Ok, std::nullopt, std::nullopt}));
    EXPECT_EQ(s.output, std::optional<std::string>("keep"));
}

// title_case keeps the surrounding spaces. title_case_word applies the full upper-case mapping to
// the first character, and that mapping may expand it into several characters.
TEST(TitleCase, Words) {
    EXPECT_EQ(title_case(""), "");
    EXPECT_EQ(title_case("  a  "), "  A  ");
    EXPECT_EQ(title_case_word(""), "");
    EXPECT_EQ(title_case_word("\u00dfa"), "SSa");
    EXPECT_EQ(title_case_word("\u1f80x"), "\u1f08\u0399x");  // a mapping to two characters
}

// Only the "\r" of a "\r\n" pair is removed, and one trailing empty line is dropped. So "" yields
// no lines, while "\n" yields one empty line.
TEST(TextLines, Rules) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(text_lines(""), V{});
    EXPECT_EQ(text_lines("\n"), V{""});
    EXPECT_EQ(text_lines("a\n\nb"), (V{"a", "", "b"}));
    EXPECT_EQ(text_lines("a\r\n"), V{"a"});
    EXPECT_EQ(text_lines("a\r"), V{"a\r"});
    EXPECT_EQ(text_lines("a\r\r\nb"), (V{"a\r", "b"}));
}

}  // namespace
