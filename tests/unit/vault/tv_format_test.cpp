/*
 * Tests the .tv text format end to end: the exact layout and quoting of write_tv_text, what
 * read_tv_text accepts or refuses, and byte-exact round trips of random awkward texts.
 * read_own_layout, a scanner for the writer's own layout, is checked against read_tv_yaml on
 * written and hand-edited files. read_tv_summary is held to the same acceptance as the full
 * reader. parse_tv_text and parse_tv_file turn file text into a Shortcut, adding the folder's
 * category, defaults, generated ids and titles from action_title. The random tests use fixed
 * seeds, so a failure repeats on every run.
 */
#include "vault/tv_format.h"

#include <chrono>
#include <random>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "actions/catalogue.h"
#include "core/utf8.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "vault/tv_own_layout.h"
#include "vault/yaml_quoting.h"

namespace {

using namespace tavrin;

TEST(TvWriter, LayoutOfAFullShortcut) {
    // Fields go in aggregate order: id, name, icon, color, description, steps; each step is type,
    // title, value, parameter, params.
    TvShortcut tv{"sc-1", "Daily Report", "bolt", "", std::string("Sends: the report"), {}};
    tv.steps.push_back({"text", "Say", "hello\nworld", std::nullopt, {}});
    // This step's parameter is an empty string, not nullopt, so it is written as parameter: ""
    // while the first step leaves that key out.
    tv.steps.push_back({"run-shell-command", "", "", std::string(""), {{"command", "ls -l"}, {"!k", "null"}}});
    auto text = write_tv_text(tv);
    ASSERT_TRUE(text.ok());
    // Keys keep a fixed order and params come out in sorted byte order, so "!k" precedes command.
    // The description holds ": " and is quoted. The embedded newline forces a double-quoted scalar
    // with a \n escape. "!k" and the text null are quoted so no reader sees a tag or a null.
    EXPECT_EQ(*text,
              "id: sc-1\n"
              "name: Daily Report\n"
              "icon: bolt\n"
              "color: \"\"\n"
              "description: \"Sends: the report\"\n"
              "steps:\n"
              "- type: text\n"
              "  title: Say\n"
              "  value: \"hello\\nworld\"\n"
              "- type: run-shell-command\n"
              "  title: \"\"\n"
              "  value: \"\"\n"
              "  parameter: \"\"\n"
              "  params:\n"
              "    \"!k\": \"null\"\n"
              "    command: ls -l\n");
}

TEST(TvWriter, EmptyStepListStaysOnTheKeyLineAndAbsentKeysAreLeftOut) {
    TvShortcut tv{"", "Notes", "", "", std::nullopt, {}};
    // An empty steps vector stays on the key line as [], empty id, icon and color are written as
    // "", and a nullopt description leaves its key out.
    EXPECT_EQ(*write_tv_text(tv), "id: \"\"\nname: Notes\nicon: \"\"\ncolor: \"\"\nsteps: []\n");
}

TEST(TvWriter, NonAsciiIsWrittenRawOnlyUnsafeCharactersAreEscaped) {
    // The name's multi-byte text must stay raw in a plain scalar. The description mixes letters
    // with characters that must be escaped, so it is double-quoted and each of those characters
    // gets an escape.
    TvShortcut tv{"x", "Café \xF0\x9F\x98\x80", "", "", std::string("a\xE2\x80\xA8z\xC2\x85\t\x7F\xEF\xBB\xBF"), {}};
    std::string text = *write_tv_text(tv);
    EXPECT_NE(text.find("name: Café \xF0\x9F\x98\x80\n"), std::string::npos) << text;
    EXPECT_NE(text.find("description: \"a\\Lz\\N\\t\\x7F\\uFEFF\"\n"), std::string::npos) << text;
}

TEST(TvWriter, InvalidUtf8FailsInsteadOfWritingAnUnreadableFile) {
    TvShortcut tv{"x", "bad \xFF", "", "", std::nullopt, {}};
    // Validation covers every field: invalid bytes in the name fail the write, and once the name
    // is fixed, a truncated sequence in a step's params value still does.
    EXPECT_FALSE(write_tv_text(tv).ok());
    tv.name = "ok";
    tv.steps.push_back({"text", "", "", std::nullopt, {{"k", "\xC3"}}});
    EXPECT_FALSE(write_tv_text(tv).ok());
}

TEST(TvWriter, VeryLongParamKeysRoundTrip) {
    TvShortcut tv{"x", "n", "", "", std::nullopt, {}};
    // Both keys pass YAML's 1024-character limit on implicit keys, and the second begins with '#'.
    // Either way the written file must read back equal.
    tv.steps.push_back({"text", "", "", std::nullopt, {{std::string(3000, 'k'), "v"}, {std::string(1500, '#'), ""}}});
    auto back = read_tv_text(*write_tv_text(tv));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, tv);
}

// Every field of a one-step shortcut, and its one params key, holding `text`.
TvShortcut filled_with(const std::string& text) {
    // The optional description and parameter are set as well, so every key of the layout is
    // written.
    TvShortcut tv{text, text, text, text, text, {}};
    tv.steps.push_back({text, text, text, text, {{text, text}}});
    return tv;
}

std::string file_of(const std::string& scalar) {
    const std::string& w = scalar;
    // Builds the exact text the writer gives when every scalar is written as w. Callers pass w
    // already quoted when quotes are expected.
    return "id: " + w + "\nname: " + w + "\nicon: " + w + "\ncolor: " + w + "\ndescription: " + w +
           "\nsteps:\n- type: " + w + "\n  title: " + w + "\n  value: " + w + "\n  parameter: " + w +
           "\n  params:\n    " + w + ": " + w + "\n";
}

// Other YAML readers type some plain scalars: YAML 1.1 ones (PyYAML), YAML
// 1.2 core ones (npm yaml, js-yaml) and looser ones (Ruby Psych, Go yaml,
// ruamel). Those texts are written quoted in every field and key; the others
// keep the plain style.
TEST(TvWriter, TextsOtherReadersWouldTypeAreQuotedEverywhere) {
    // Includes partial forms such as 0x, 1e, a lone + or - and malformed dates, which the writer
    // must quote as well.
    const std::vector<std::string> quoted = {
        // booleans and nulls, in every casing
        "y", "Y", "yes", "Yes", "YES", "yES", "n", "N", "no", "No", "NO", "nO", "true", "True", "TRUE", "tRUE",
        "false", "False", "FALSE", "fALSE", "on", "On", "ON", "oN", "off", "Off", "OFF", "oFF", "~", "null", "Null",
        "NULL", "nULL",
        // integers: decimal, octal, hex, binary, in either case, with underscores and commas, base 60
        "0", "7", "+12", "-1", "30", "09", "0777", "0o17", "0O17", "+0o17", "0o_7", "+0o_7", "0x1F", "0X10", "0x_1F",
        "0b101", "0B101", "+0b1_0", "+_1", "1_000", "1__", "1,000", "1,5", "12:30", "1:2:3", "+190:20:30", "0:59",
        "1:60", "0x", "0b", "0o", "0o8", "0b2", "+", "-",
        // floats, infinities and NaN
        "3.10", ".5", "+.5", "1.", ".", "...", "1e3", "1E+3", "1.5e-3", "1.5e+_3", "e3", "E+3", ".e1", "1.2.3",
        "1_0.5", "1.0_0", "+.5.", "190:20:30.15", "1e", "1.5e", "1e3.5", "1e3x", ".x", ".5a", ".inf", "+.Inf",
        "-.INF", ".iNF", ".nan", ".NaN", ".NAN", ".Nan",
        // timestamps, the offset with or without its colon
        "2024-01-02", "2024-1-2", "2024-13", "2024-01-02x", "2024-01-02T10:00:00Z", "2024-01-02 10:00:00",
        "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43.10 -5", "2001-12-14T21:59:43+0100",
        "2001-12-14 21:59:43.10 -0500", "2024-01-02T10:00:00.5+01", "2024-1-2T1:2:3", "2024-01-02 10:00:00. Z",
        // the value key and the merge key
        "=", "<<"};
    for (const auto& w : quoted) {
        auto text = write_tv_text(filled_with(w));
        ASSERT_TRUE(text.ok());
        // The quoted form must read back as the original text, not as a typed value, in every
        // field and in the params key.
        EXPECT_EQ(*text, file_of("\"" + w + "\""));
        auto back = read_tv_text(*text);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, filled_with(w));
    }
    // Words, sentences, paths, URLs and commands stay plain.
    const std::vector<std::string> plain = {
        "hello", "Hello, world.", "ls -l", "echo hi && wc -l", "/usr/bin/env", "~/notes.txt", "./run.sh",
        "https://example.com/a?b=1", "v1.0", "1.0.0-rc1", "1st", "3 apples", "yesno", "Yes!", "ON AIR", "nan", "inf",
        ".nan.", "+.nan", "0x1G", "_1", "E", "e", "deadbeef", "5%", "0.5s", "2024-01-02T10:00",
        "2024-01-02T10:00:00ZZ", "2024-01-02T10:00:00+", "12:30 pm", "1 2", "==", "a=b", "x:y", "~x"};
    // Near misses stay unquoted, such as nan and inf without the leading dot, ~x and ~/notes.txt,
    // and times without seconds.
    for (const auto& w : plain) EXPECT_EQ(*write_tv_text(filled_with(w)), file_of(w));
}

// A plain line longer than some readers take is written quoted.
TEST(TvWriter, VeryLongTextsAreQuoted) {
    // kLongestPlainText is the boundary: a name of exactly that length stays plain, and one more
    // character switches to double quotes that still read back to the same text.
    const std::string longest(kLongestPlainText, 'a'), longer(kLongestPlainText + 1, 'a');
    EXPECT_NE(write_tv_text({"x", longest, "", "", std::nullopt, {}})->find("name: " + longest + "\n"),
              std::string::npos);
    const std::string text = *write_tv_text({"x", longer, "", "", std::nullopt, {}});
    EXPECT_NE(text.find("name: \"" + longer + "\"\n"), std::string::npos);
    EXPECT_EQ(read_tv_text(text)->name, longer);
}

// Random texts built from the pieces a YAML writer gets wrong.
std::string awkward_text(std::mt19937& rng) {
    // Pieces cover indicators, comment marks, quotes, several kinds of line break, controls, typed
    // words and document markers. The NUL piece is built with std::string(1, '\0') because a
    // string literal would end at the NUL.
    static const std::vector<std::string> pieces = {
        "", " ", "  ", "a", "Z9", "\"", "'", "''", ":", ": ", " :", "#", " #", "# x", "~", "null", "Null",
        "NULL", "true", "no", "5", "-1.5e3", "0x1F", "-", "- ", "? ", "!k", "!!str", "&a", "*a", "|", ">",
        "%", "@", "`", "[", "]", "{", "}", ",", "\n", "\n\n", "\r", "\r\n", "\t", "\\", "\\n", "\x01",
        "\x1B", "\x7F", "\xC2\x85", "\xC2\xA0", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xEF\xBB\xBF", "\xEF\xBF\xBE",
        "\xEF\xBF\xBF", "\xEF\xBF\xBD", "é", "日本", "\xF0\x9F\x98\x80", "---", "...", "<<", "=", std::string(1, '\0'),
        "key: value", "a #b", "%TAG", "\"quoted\"", "'single'", "x:", "x:y"};
    // Each text joins 0 to 6 pieces, so empty texts occur too. Since "" is itself a piece, a count
    // above zero can still give "".
    std::uniform_int_distribution<std::size_t> count(0, 6), pick(0, pieces.size() - 1);
    std::string s;
    for (std::size_t n = count(rng); n > 0; --n) s += pieces[pick(rng)];
    return s;
}

// A shortcut of up to two steps whose every text is awkward.
TvShortcut awkward_shortcut(std::mt19937& rng) {
    std::bernoulli_distribution coin(0.5);
    // The description starts as nullopt and is set half the time, so written files both include
    // and leave out that key.
    TvShortcut tv{awkward_text(rng), awkward_text(rng), awkward_text(rng), awkward_text(rng), std::nullopt, {}};
    if (coin(rng)) tv.description = awkward_text(rng);
    // rng() % 3 gives 0 to 2 steps here, and the same holds for params per step.
    for (int i = static_cast<int>(rng() % 3); i > 0; --i) {
        TvStep st{awkward_text(rng), awkward_text(rng), awkward_text(rng), std::nullopt, {}};
        if (coin(rng)) st.parameter = awkward_text(rng);
        // params is filled by key, so a repeated awkward key overwrites the earlier value rather
        // than adding a second entry.
        for (int k = static_cast<int>(rng() % 3); k > 0; --k) st.params[awkward_text(rng)] = awkward_text(rng);
        tv.steps.push_back(std::move(st));
    }
    return tv;
}

TEST(TvRoundTrip, AwkwardTextsComeBackByteExact) {
    // The fixed seed makes all 3000 shortcuts the same on every run.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 3000; ++round) {
        const TvShortcut tv = awkward_shortcut(rng);
        auto text = write_tv_text(tv);
        ASSERT_TRUE(text.ok());
        auto back = read_tv_text(*text);
        ASSERT_TRUE(back.ok()) << back.error() << "\n" << *text;
        ASSERT_EQ(*back, tv) << *text;
        // Writing the read-back value must give the identical text, so the writer's output is a
        // fixed point.
        ASSERT_EQ(*write_tv_text(*back), *text);
        // The writer's own layout is read without YAML, and reads as YAML reads it.
        const auto own = read_own_layout(*text);
        // Text straight from the writer must always be taken by the scanner. Its result must equal
        // read_tv_yaml's.
        ASSERT_TRUE(own) << *text;
        ASSERT_EQ(*own, *read_tv_yaml(*text)) << *text;
    }
}

// Hand edits of written files: whatever the layout scanner still takes, it
// reads as YAML does; all else it leaves to YAML.
TEST(TvRoundTrip, EditedFilesTheLayoutScannerTakesReadAsYamlReadsThem) {
    std::mt19937 rng(20261217);
    static const std::vector<std::string> edits = {
        " ", "  ", "\t", "\n", "\n  ", "\n    ", "#", " #", ":", ": ", "-", "- ", "\"", "\\", "'", "~", "null",
        "&a ", "*a", "!!str ", "? ", "[", "{", "}", "]", ",", "|", ">", "%", "\\x4", "\\u00", "\\U", "\\N",
        "\r", "\xC2\x85", "\xE2\x80\xA8", "\xEF\xBB\xBF", "x", "0", "---\n", "...\n", "  params:\n", "- type: t\n"};
    int taken = 0, left = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = *write_tv_text(awkward_shortcut(rng));
        // One or two edits per file, at any offset from 0 to size. Erase removes 1 to 3 characters
        // and stops at the end of the text. Replace swaps one character for an edit piece.
        for (int n = 1 + static_cast<int>(rng() % 2); n > 0; --n) {
            const std::size_t at = rng() % (text.size() + 1);
            switch (rng() % 3) {
                case 0: text.insert(at, edits[rng() % edits.size()]); break;
                case 1: text.erase(at, 1 + rng() % 3); break;
                default: text.replace(at, 1, edits[rng() % edits.size()]); break;
            }
        }
        // An edit can split a multi-byte character, so invalid UTF-8 is dropped before either
        // reader sees it.
        if (!is_valid_utf8(text)) continue;
        const auto own = read_own_layout(text);
        if (!own) {
            // A declined file is only counted, not compared, since reading it is left to YAML
            // alone.
            ++left;
            continue;
        }
        ++taken;
        const auto yaml = read_tv_yaml(text);
        // Anything the scanner takes must also be valid YAML with the same value.
        ASSERT_TRUE(yaml.ok()) << yaml.error() << "\n" << text;
        ASSERT_EQ(*own, *yaml) << text;
    }
    // Both counts must pass 1000, so the edits neither all break the layout nor all leave it
    // intact.
    EXPECT_GT(taken, 1000);
    EXPECT_GT(left, 1000);
}

struct ReadCase {
    // Used as the gtest parameter name, so it may hold only letters, digits and underscores.
    const char* name;
    std::string text;
    bool readable;
};

class TvReaderAcceptance : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TvReaderAcceptance, ReadsOrRefuses) {
    const auto& c = GetParam();
    auto r = read_tv_text(c.text);
    // Only success or failure is compared, and the error text is printed when reading fails.
    EXPECT_EQ(r.ok(), c.readable) << (r.ok() ? "" : r.error());
}

// Taken together, the cases pin these rules. name must be present, lowercase and a scalar, and
// neither it nor id may repeat. Unknown keys may repeat. Plain numbers and booleans read as text.
// An absent value for steps or params reads, but null, ~ or "" is refused. Exactly one document is
// allowed. A self-referencing alias under an unknown key is still accepted.
INSTANTIATE_TEST_SUITE_P(
    Files, TvReaderAcceptance,
    ::testing::Values(
        ReadCase{"OnlyName", "name: Notes\n", true},
        ReadCase{"DocumentMarkers", "---\nname: Notes\n...\n", true},
        ReadCase{"LeadingBom", "\xEF\xBB\xBFname: Notes\n", true},
        ReadCase{"UnknownKeysAnyNumberOfTimes", "x: 1\nname: n\nx: [2]\nName: y\n", true},
        ReadCase{"NoName", "id: a\nsteps: []\n", false},
        ReadCase{"CapitalName", "Name: Notes\n", false},
        ReadCase{"DuplicateName", "name: a\nname: b\n", false},
        ReadCase{"DuplicateId", "id: a\nname: b\nid: c\n", false},
        ReadCase{"NameIsAList", "name: [a]\n", false},
        ReadCase{"NameIsAMap", "name: {a: b}\n", false},
        ReadCase{"PlainNumberIsText", "name: 5\nicon: true\n", true},
        ReadCase{"EmptyStream", "", false},
        ReadCase{"OnlyComment", "# nothing\n", false},
        ReadCase{"SecondDocument", "name: a\n---\nname: b\n", false},
        ReadCase{"TopLevelList", "- name: a\n", false},
        ReadCase{"TopLevelText", "name\n", false},
        ReadCase{"SyntaxError", "name: \"open\n", false},
        ReadCase{"BadIndentation", "name: a\n steps: []\n", false},
        ReadCase{"InvalidUtf8", "name: \xFF\n", false},
        ReadCase{"ControlCharacter", std::string("name: a\x01\n"), false},
        ReadCase{"StepsNoValue", "name: a\nsteps:\n", true},
        ReadCase{"StepsPlainNull", "name: a\nsteps: null\n", false},
        ReadCase{"StepsTilde", "name: a\nsteps: ~\n", false},
        ReadCase{"StepsQuotedEmpty", "name: a\nsteps: \"\"\n", false},
        ReadCase{"StepsMap", "name: a\nsteps: {type: x}\n", false},
        ReadCase{"StepNotAMap", "name: a\nsteps:\n- text\n", false},
        ReadCase{"StepWithoutType", "name: a\nsteps:\n- type: text\n- title: t\n", false},
        ReadCase{"StepDuplicateValue", "name: a\nsteps:\n- type: t\n  value: 1\n  value: 2\n", false},
        ReadCase{"ParamsNoValue", "name: a\nsteps:\n- type: t\n  params:\n", true},
        ReadCase{"ParamsNull", "name: a\nsteps:\n- type: t\n  params: null\n", false},
        ReadCase{"ParamsValueList", "name: a\nsteps:\n- type: t\n  params:\n    k: [1]\n", false},
        ReadCase{"ParamsRepeatedKey", "name: a\nsteps:\n- type: t\n  params:\n    k: 1\n    k: 2\n", false},
        ReadCase{"AliasFollowed", "icon: &i star\nname: *i\n", true},
        ReadCase{"UnknownAlias", "name: *nothing\n", false},
        ReadCase{"SelfReferencingAlias", "name: a\nx: &s [*s]\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TvReader, PresenceOfOptionalTexts) {
    struct Case {
        std::string value;
        std::optional<std::string> expected;
    };
    // Each value is appended straight after the colon, so "" leaves the key with no value. Worked
    // example: the literal block keeps one final newline under clip chomping and gives
    // "two\nlines\n". Quoted "null" and mixed-case nULL stay text.
    const std::vector<Case> cases = {
        {"", std::nullopt},        {" ~", std::nullopt},          {" null", std::nullopt},
        {" Null", std::nullopt},   {" NULL", std::nullopt},       {" \"\"", std::string()},
        {" ''", std::string()},    {" \"null\"", std::string("null")}, {" nULL", std::string("nULL")},
        {" |\n      two\n      lines\n", std::string("two\nlines\n")},
    };
    for (const auto& c : cases) {
        auto d = read_tv_text("name: n\ndescription:" + c.value + "\n");
        ASSERT_TRUE(d.ok()) << c.value;
        EXPECT_EQ(d->description, c.expected) << c.value;
        auto p = read_tv_text("name: n\nsteps:\n- type: t\n  parameter:" + c.value + "\n");
        ASSERT_TRUE(p.ok()) << c.value;
        EXPECT_EQ(p->steps.at(0).parameter, c.expected) << c.value;
    }
    // Texts of required fields take the scalar text whatever it is.
    auto t = read_tv_text("name:\nid: null\nicon: ~\nsteps:\n- type: t\n  params:\n    timeout: 30\n");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->name, "");
    EXPECT_EQ(t->id, "null");
    EXPECT_EQ(t->icon, "~");
    EXPECT_EQ(t->steps.at(0).params.at("timeout"), "30");
}

// YAML 1.2 as other tools write it, where a YAML 1.1 parser refused the file or
// lost characters; and the two tags that decide what a scalar is.
TEST(TvReader, ReadsYaml12TextsAndTheStrAndNullTags) {
    struct Case {
        std::string file;
        bool readable;
        std::string name;
        std::optional<std::string> description;
    };
    const std::vector<Case> cases = {
        {"id: c\nname: \"a\xC2\x9A" "b\"\n", true, "a\xC2\x9A" "b", std::nullopt},
        {"id: c\nname: 'a\x7F'\n", true, "a\x7F", std::nullopt},
        {"id: c\nname: |-\n  \tx\n", true, "\tx", std::nullopt},
        {"id: c\nname: x\xE2\x80\xA8y\n", true, "x\xE2\x80\xA8y", std::nullopt},
        {"id: c\nname: x\xC2\x85y\n", true, "x\xC2\x85y", std::nullopt},
        {"{ id: c, name: \xE2\x80\xA8x }\n", true, "\xE2\x80\xA8x", std::nullopt},
        {"{ id: c, name: \xE2\x80\xA9 x }\n", true, "\xE2\x80\xA9 x", std::nullopt},
        // A tab after a sequence's "-" before a mapping: libfyaml takes it.
        {"name: x\nsteps:\n-\ttype: t\n", true, "x", std::nullopt},
        {"name: n\ndescription: !!str null\n", true, "n", "null"},
        {"name: n\ndescription: !!str\n", true, "n", ""},
        {"name: n\ndescription: !<tag:yaml.org,2002:str> ~\n", true, "n", "~"},
        {"name: n\ndescription: !!null \"\"\n", true, "n", std::nullopt},
        {"name: !!str 5\ndescription: !!null Null\n", true, "5", std::nullopt},
        // Other tags read as no tag; so does !! once %TAG has made it another prefix.
        {"name: n\ndescription: !custom null\n", true, "n", std::nullopt},
        {"name: n\ndescription: !custom text\n", true, "n", "text"},
        {"%TAG !! tag:example.com,2000:\n---\nname: n\ndescription: !!str null\n", true, "n", std::nullopt},
        // A text where a list is expected is the wrong kind.
        {"name: n\nsteps: !!str\n", false, "", std::nullopt},
        // Controls stay refused outside quotes, and the C0 ones everywhere.
        {"name: a\x7F\n", false, "", std::nullopt},
        {"name: a\xC2\x9A\n", false, "", std::nullopt},
        {"# a\xC2\x80\nname: n\n", false, "", std::nullopt},
        {"name: \"a\x01\"\n", false, "", std::nullopt},
        {std::string("name: a\0b\n", 10), false, "", std::nullopt},
    };
    // read_tv_summary must accept and refuse exactly the files read_tv_text does. Name and
    // description are compared only when the file reads.
    for (const auto& c : cases) {
        const auto tv = read_tv_text(c.file);
        ASSERT_EQ(tv.ok(), c.readable) << c.file << (tv.ok() ? "" : tv.error());
        EXPECT_EQ(read_tv_summary(c.file).ok(), c.readable) << c.file;
        if (!tv) continue;
        EXPECT_EQ(tv->name, c.name) << c.file;
        EXPECT_EQ(tv->description, c.description) << c.file;
    }
}

// Editors elsewhere save a byte order mark first, often with CRLF line ends.
TEST(TvReader, ALeadingByteOrderMarkReadsAsWithoutIt) {
    // The cases cover CRLF line ends, a document marker, a leading comment and flow style.
    // Prefixing the mark must change neither the full read nor the summary.
    const std::string bom = "\xEF\xBB\xBF";
    const std::vector<std::string> files = {
        "id: bom-1\nname: Saved by Notepad\nsteps:\n- type: text\n  value: hi\n",
        "id: bom-1\r\nname: Saved by Notepad\r\nsteps:\r\n- type: text\r\n  value: hi\r\n",
        "---\nname: Marked\ndescription: d\n",
        "# a comment\nname: Commented\n",
        "{name: Flow, steps: [{type: t}]}\n",
    };
    for (const auto& file : files) {
        const auto plain = read_tv_text(file);
        ASSERT_TRUE(plain.ok()) << file;
        const auto marked = read_tv_text(bom + file);
        ASSERT_TRUE(marked.ok()) << marked.error() << "\n" << file;
        EXPECT_EQ(*marked, *plain) << file;
        const auto summary = read_tv_summary(bom + file);
        ASSERT_TRUE(summary.ok()) << summary.error() << "\n" << file;
        EXPECT_EQ(*summary, *read_tv_summary(file)) << file;
    }
}

TEST(TvShortcutFromFile, DefaultsAndGeneratedValues) {
    // Worked example: with no id, the category Work and the name Notes give "tv-work-notes". An
    // empty name gives "tv-starter-shortcuts" with no trailing dash. A given id is kept even when
    // it is a single space. A missing icon and color become command and blue.
    auto s = parse_tv_text("name: Notes\n", "Work", action_title);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->id, "tv-work-notes");
    EXPECT_EQ(s->icon, "command");
    EXPECT_EQ(s->color, "blue");
    EXPECT_EQ(s->description, std::nullopt);
    EXPECT_EQ(s->category, "Work");
    EXPECT_TRUE(s->steps.empty());
    EXPECT_EQ(s->actionsCount, 0u);

    EXPECT_EQ(parse_tv_text("name: ''\n", "Starter Shortcuts", action_title)->id, "tv-starter-shortcuts");
    EXPECT_EQ(parse_tv_text("name: My Tool\n", "Starter Shortcuts", action_title)->id, "tv-starter-shortcuts-my-tool");
    EXPECT_EQ(parse_tv_text("id: ' '\nname: x\nicon: ' '\n", "W", action_title)->id, " ");

    // Step ids are positional, "step-1" upward, and actionsCount is the step count. A known type's
    // missing title comes from action_title. An unknown type's title is the type text. A
    // whitespace-only title is kept as written.
    auto steps = parse_tv_text(
        "name: n\nsteps:\n- type: show-result\n- type: no-such-type\n- type: text\n  title: '  '\n", "W", action_title);
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->steps.size(), 3u);
    EXPECT_EQ(steps->actionsCount, 3u);
    EXPECT_EQ(steps->steps[0].id, "step-1");
    EXPECT_EQ(steps->steps[0].title, "Show Result");
    EXPECT_EQ(steps->steps[1].id, "step-2");
    EXPECT_EQ(steps->steps[1].title, "no-such-type");
    EXPECT_EQ(steps->steps[2].id, "step-3");
    EXPECT_EQ(steps->steps[2].title, "  ");
}

TEST(TvShortcutFromFile, WrittenShortcutReadsBackWithFolderCategoryAndPositionalIds) {
    // Worked example through to_tv_shortcut, write and parse: empty icon and color come back as
    // command and blue. actionsCount 99 becomes 1, the step count. Elsewhere becomes the folder's
    // Work. The step id custom-id becomes step-1, and the empty title becomes Text. The empty
    // description and the parameter text "null" survive as strings.
    Shortcut s{"sc-7", "Name", "", "", 99, std::string(""), "Elsewhere", {}};
    s.steps.push_back({"custom-id", "text", "", "v", std::string("null"), {{"!k", "~"}}});
    auto back = parse_tv_text(*write_tv_text(to_tv_shortcut(s)), "Work", action_title);
    ASSERT_TRUE(back);
    Shortcut expected{"sc-7", "Name", "command", "blue", 1, std::string(""), "Work", {}};
    expected.steps.push_back({"step-1", "text", "Text", "v", std::string("null"), {{"!k", "~"}}});
    EXPECT_EQ(*back, expected);
}

TEST(TvShortcutFromFile, UnreadableFileGivesNothing) {
    // A missing path and a directory both give an empty result.
    EXPECT_FALSE(parse_tv_file("/nonexistent/x.tv", "W", action_title));
    EXPECT_FALSE(parse_tv_file("/", "W", action_title));
}

// Aliases may share text, but what they expand to is bounded by the file's
// own size: an alias bomb is an unreadable file, hand-written anchors read.
TEST(TvReader, AliasExpansionIsBounded) {
    // Each *s expands to four copies of the 1000-character text. So about 26 kB of file would
    // become 5000 × 4 × 1000 = 20 million characters, and the reader must refuse it within two
    // seconds.
    std::string bomb = "name: Bomb\nt: &t " + std::string(1000, 'x') +
                       "\ns: &s {type: *t, title: *t, value: *t, parameter: *t}\nsteps:\n";
    for (int i = 0; i < 5000; ++i) bomb += "- *s\n";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(read_tv_text(bomb));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    // Worked example: the second and third steps repeat the 2000-character value, and the fourth
    // reuses it through *v. About 8000 characters come from a file of about 4 kB, and this must
    // read.
    const std::string anchors =
        "name: Reuse\nsteps:\n- &step {type: text, value: &v " + std::string(2000, 'y') +
        "}\n- *step\n- *step\n- {type: count, value: *v}\n";
    auto tv = read_tv_text(anchors);
    ASSERT_TRUE(tv) << tv.error();
    ASSERT_EQ(tv->steps.size(), 4u);
    EXPECT_EQ(tv->steps[3].value, std::string(2000, 'y'));
}

// Deep nesting, even under an ignored key, is refused early and cheaply.
TEST(TvReader, NestingDepthIsBounded) {
    // Brackets sit under the ignored key x, so depth alone decides the result. 60 levels read and
    // 64 do not.
    auto nested = [](int depth, char open, char close) {
        return "name: N\nx: " + std::string(depth, open) + std::string(depth, close) + "\n";
    };
    EXPECT_TRUE(read_tv_text(nested(60, '[', ']')));
    EXPECT_FALSE(read_tv_text(nested(64, '[', ']')));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(read_tv_text(nested(100000, '[', ']')));
    EXPECT_FALSE(read_tv_text(nested(100000, '{', '}')));
    // One million open brackets in groups of ten, never closed, must also fail. The one two-second
    // limit covers all three deep inputs.
    std::string runs = "name: N\nx: ";
    for (int i = 0; i < 100000; ++i) runs += "[[[[[[[[[[ ";
    EXPECT_FALSE(read_tv_text(runs));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// A file larger than 16 MiB is skipped without being read whole; a FIFO in
// a file's place is skipped without blocking.
TEST(TvShortcutFromFile, LargeFilesAndFifosAreSkipped) {
    tavrin::testing::TempDir dir;
    const std::string big = dir / "big.tv";
    // Besides its size, the file is valid: a name and one comment line, 13 bytes over
    // kMaxTvFileSize, so the refusal comes from size alone.
    tavrin::testing::put(big, "name: Big\n# " + std::string(kMaxTvFileSize, 'p') + "\n");
    EXPECT_FALSE(parse_tv_file(big, "W", action_title));
    const std::string fifo = dir / "fifo.tv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // No writer ever opens the FIFO, so this returns only if parse_tv_file avoids a blocking read.
    EXPECT_FALSE(parse_tv_file(fifo, "W", action_title));
    tavrin::testing::put(dir / "ok.tv", "name: Fine\n");
    // Confirms that parse_tv_file reads an ordinary file in the same folder.
    EXPECT_TRUE(parse_tv_file(dir / "ok.tv", "W", action_title));
}

}  // namespace
