/*
 * Tests the shell-syntax reader. read_syntax takes the command text and the spans of each "{v}".
 * For each placeholder it reports the quoting around it, the word and command it stands in, and a
 * doubt where shells read the text differently. command_name follows a placeholder's innermost
 * word to its command and returns that command's literal first word. The cases cover quoting,
 * roles, command names, how far doubts reach, very deep nesting, and reading time that grows in
 * proportion to the text.
 */
#include "engine/sh_syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu_time.h"

namespace tavrin::sh {
namespace {

// Every "{v}" in the text is a placeholder.
std::vector<Span> spans_of(const std::string& text) {
    std::vector<Span> spans;
    // Searching again from at + 3 keeps spans from overlapping: "{v}{v}" gives spans at 0 and 3,
    // each 3 bytes long.
    for (std::size_t at = text.find("{v}"); at != std::string::npos; at = text.find("{v}", at + 3))
        spans.push_back({at, 3});
    return spans;
}

Syntax read(const std::string& text) {
    std::vector<Span> spans = spans_of(text);
    return read_syntax(text, spans);
}

// The literal name of the command a placeholder's innermost word belongs to.
std::string command_name(const Syntax& s, const Placeholder& p) {
    // "-" means there is no word or no command words, and "?" means the first word has no literal
    // value, as with "$e".
    if (p.words.empty()) return "-";
    const Command& c = s.commands[s.words[p.words.front()].command];
    if (c.words.empty()) return "-";
    return s.words[c.words.front()].literal.value_or("?");
}

TEST(ShSyntax, QuotingOfEachPlace) {
    using Q = Quote;
    struct Case {
        std::string text;
        std::vector<Quote> quoting;
    };
    // Each list gives the quoting from outermost to innermost. "$'...'" counts as single quotes,
    // and a "${...}" closed earlier leaves no quoting on a later bare placeholder.
    const Case cases[] = {
        {"echo {v}", {}},
        {"echo \"a{v}b\"", {Q::Double}},
        {"echo 'a{v}'", {Q::Single}},
        {"echo $'a{v}'", {Q::Single}},
        {"echo $(echo {v})", {Q::Substitution}},
        {"echo `echo {v}`", {Q::Backquote}},
        {"echo \"$(echo \"{v}\")\"", {Q::Double, Q::Substitution, Q::Double}},
        {"echo \"`echo '{v}'`\"", {Q::Double, Q::Backquote, Q::Single}},
        {"( echo {v} )", {Q::Subshell}},
        {"echo ${x:-{v}}", {Q::Parameter}},
        {"echo \"${x:-'a'}\" {v}", {}},
        {"echo $(( {v} + 1 ))", {Q::Arithmetic}},
        {"(( n = {v} ))", {Q::ArithmeticCommand}},
        {"cat <<E\n{v}\nE", {Q::HereDocument}},
        {"cat <<'E'\n{v}\nE", {Q::QuotedHereDocument}},
        {"cat <<E\n$(echo {v})\nE", {Q::HereDocument, Q::Substitution}},
        {"x=$(cat <<'E'\n{v}\nE\n)", {Q::Substitution, Q::QuotedHereDocument}},
        {"echo \"$(case x in x) echo '{v}';; esac)\"", {Q::Double, Q::Substitution, Q::Single}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Syntax s = read(c.text);
        ASSERT_EQ(s.placeholders.size(), 1u);
        const Placeholder& p = s.placeholders[0];
        EXPECT_EQ(p.doubt, nullptr) << p.doubt;
        EXPECT_EQ(p.quoting, c.quoting);
    }
}

// Where each placeholder stands: its command (after quote removal of the name)
// and its role there; here-documents are read at the next line break.
TEST(ShSyntax, CommandsAndPlaces) {
    struct Case {
        std::string text;
        std::vector<std::string> names;  // per placeholder, its command's name
        std::vector<Role> roles;
    };
    // Names are compared after quote removal, so \eval, 'eval' and ev''al all read as eval. A
    // placeholder in a here-document body takes the command of its opener, and bodies follow in
    // the order of their openers.
    const Case cases[] = {
        {"x={v} printf '%s' {v} >{v}",
         {"printf", "printf", "printf"},
         {Role::Assignment, Role::Word, Role::Redirection}},
        {"\\eval a {v}; 'eval' {v}; ev''al {v}", {"eval", "eval", "eval"}, {Role::Word, Role::Word, Role::Word}},
        {"$e {v}", {"?"}, {Role::Word}},
        {"cat <<A; cat <<B\n{v}\nA\n{v}\nB\necho {v}", {"cat", "cat", "echo"}, {Role::Body, Role::Body, Role::Word}},
        {"cat <<E | tr a b\n{v}\nE\nprintf {v}", {"cat", "printf"}, {Role::Body, Role::Word}},
        {"x=`#<<'E'`\n{v}\nE", {"?"}, {Role::Word}},
        {"for i in {v}; do echo {v}; done", {"-", "echo"}, {Role::ForWord, Role::Word}},
        {"case {v} in {v}) echo {v};; esac", {"-", "-", "echo"}, {Role::CaseWord, Role::Pattern, Role::Word}},
        {"f() { printf {v}; }; f {v}", {"printf", "f"}, {Role::Word, Role::Word}},
        {"a=({v} b)", {"-"}, {Role::ArrayElement}},
        {"if true; then echo {v}; fi", {"echo"}, {Role::Word}},
        {"echo $(echo esac) {v}", {"echo"}, {Role::Word}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Syntax s = read(c.text);
        ASSERT_EQ(s.placeholders.size(), c.names.size());
        for (std::size_t k = 0; k < c.names.size(); ++k) {
            const Placeholder& p = s.placeholders[k];
            SCOPED_TRACE(k);
            EXPECT_EQ(p.doubt, nullptr) << p.doubt;
            ASSERT_FALSE(p.words.empty());
            EXPECT_EQ(s.words[p.words.front()].role, c.roles[k]);
            // Names are checked only for the Word and Body roles.
            if (c.roles[k] == Role::Word || c.roles[k] == Role::Body) {
                EXPECT_EQ(command_name(s, p), c.names[k]);
            }
        }
    }
    // A function's body, and what its words expand.
    Syntax s = read("f() { sh -c \"$1\"; }\nf {v}");
    ASSERT_EQ(s.functions.size(), 1u);
    EXPECT_EQ(s.functions[0].name, "f");
    ASSERT_EQ(s.commands.size(), 3u);
    EXPECT_EQ(s.commands[1].function, std::optional<std::size_t>(0));
    EXPECT_EQ(s.words[s.commands[1].words[2]].expands, std::vector<std::string>{"1"});
    EXPECT_EQ(s.commands[2].function, std::nullopt);
}

// Doubts are local where the end of what shells read differently is sure.
TEST(ShSyntax, DoubtsReachAsFarAsTheReadingIsUnsure) {
    struct Case {
        std::string text;
        std::vector<bool> doubted;  // per placeholder
    };
    // A doubt ends where the unsure part ends: a placeholder after a closed backquote, or before
    // an unsure here-document, stays sure.
    const Case cases[] = {
        {"x=`echo \\$HOME {v}`; echo {v}", {true, false}},
        {"echo {v} $(cat <<E)\n{v}\nE", {false, true}},
        {"echo {v}; cat <<<x {v}\necho {v}", {false, true, true}},
        {"echo {v} $[1+1] {v}", {false, true}},
        {"echo {v} 'open\n{v}", {false, true}},
        {"x=$(cat <<'E'\nE)\n{v}\nE\n)\necho {v}", {true, true}},
        {"echo \"${x:-'}'}\" {v}", {true}},
        {"cat <<E\n$(echo\n{v})\nE", {true}},
        {"((1<<2)); echo {v}", {true}},
        {"((1 + 2)); echo {v}", {false}},
        {"x=$(# it's\necho {v}\n)", {true}},
        {"x=$(# a comment\necho {v}\n)", {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Syntax s = read(c.text);
        ASSERT_EQ(s.placeholders.size(), c.doubted.size());
        for (std::size_t k = 0; k < c.doubted.size(); ++k)
            EXPECT_EQ(s.placeholders[k].doubt != nullptr, c.doubted[k]) << k;
    }
    // Nesting past what the reader follows is a doubt, not a deep recursion.
    std::string deep;
    // At some depth the reader must stop following the 100000 nested levels and mark the
    // placeholder doubtful.
    for (int k = 0; k < 100000; ++k) deep += "$(";
    deep += "{v}";
    Syntax s = read(deep);
    ASSERT_EQ(s.placeholders.size(), 1u);
    EXPECT_NE(s.placeholders[0].doubt, nullptr);
}

// One pass over the text: reading takes time in proportion to it.
TEST(ShSyntax, ReadsInLinearTime) {
    // Each unit is something the reader has to track while it repeats, such as an unclosed brace,
    // a substitution or a here-document opener.
    const std::string units[] = {"{v}", "{",         "\"{v}\"",    "'{v}'",           "$(",
                                 "`",   "cat <<E\n", "${",         "x=$(cat <<'E'\n", "((",
                                 "$((", "a\\\n",     "case x in ", "f() { ",          "E)\n"};
    for (const std::string& unit : units) {
        EXPECT_TRUE(tavrin::test::linear_in(unit, [](const std::string& text) {
            Syntax s = read(text);
            // Speed alone is not enough: the text built from repeated units must still give one
            // placeholder per "{v}".
            EXPECT_EQ(s.placeholders.size(), spans_of(text).size());
        })) << unit;
    }
}

}  // namespace
}  // namespace tavrin::sh
