#include "engine/shell_fill.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cpu_time.h"
#include "system_steps_fixture.h"

namespace tavrin {
namespace {

// Values from outside (a web reply, a file name) must never change what the
// command does, wherever the placeholder stands.
TEST_F(SystemSteps, FilledValuesCannotChangeTheCommand) {
    const std::vector<std::string> values = {
        "'; touch PWNED; '",   "\"; touch PWNED; \"", "$(touch PWNED)", "`touch PWNED`", "a  b * ?",
        "x\\\"y\\'z\\",        "line1\nline2",        "-n",             "",               "{v}",
    };
    struct Form {
        const char* command;
        const char* before;
        const char* after;
    };
    const Form forms[] = {
        {"printf %s {input}", "", ""},
        {"printf %s \"{input}\"", "", ""},
        {"printf %s '{input}'", "", ""},
        {"printf %s pre{input}post", "pre", "post"},
        {"printf %s \"<$(printf %s {input})>\"", "<", ">"},
        {"printf %s \"<$(printf %s \"{input}\")>\"", "<", ">"},
        {"printf %s \"<`printf %s {input}`>\"", "<", ">"},
        {"# it's only a comment\nprintf %s {input}", "", ""},
        {"printf %s {v}", "", ""},
        {"printf %s {step:one}", "", ""},
    };
    for (const auto& value : values) {
        for (const auto& form : forms) {
            SCOPED_TRACE(std::string(form.command) + " <- " + value);
            RuntimeState state;
            state.output = value;
            state.variables["v"] = value;
            state.stepOutputs["one"] = value;
            auto r = run(make_step("run-shell-command", "", std::nullopt, {{"command", form.command}}), state);
            std::string expected = form.before + value + form.after;
            // Blank results fall under the output trim, as any output does.
            if (value == "") {
                EXPECT_EQ(r.status, StepStatus::Ok);
            } else {
                check(r, {StepStatus::Ok, expected});
            }
            EXPECT_FALSE(fs::exists(vault_ + "/PWNED"));
        }
    }

    // Without a `command` parameter the value is the template; standing for
    // the input as a whole, it runs that text as the command.
    struct FromValue {
        const char* value;
        const char* expected;
    };
    const FromValue from_value[] = {
        {"printf %s {v}", "'; touch PWNED; '"},
        {"  printf '<%s>' {v}{v} ", "<'; touch PWNED; ''; touch PWNED; '>"},
        {"{cmd}", "whole"},
        {" {cmd} ", "whole"},
        {"Shortcut Input", "out"},
        {"", "out"},
    };
    for (const auto& f : from_value) {
        SCOPED_TRACE(f.value);
        RuntimeState state;
        state.output = "echo out";
        state.variables["v"] = "'; touch PWNED; '";
        state.variables["cmd"] = "echo whole";
        check(run(make_step("run-shell-command", f.value), state), {StepStatus::Ok, f.expected});
        EXPECT_FALSE(fs::exists(vault_ + "/PWNED"));
    }

    // Here-documents: an expanded body gets the value as it is, a quoted one
    // too, unless a line of the value would end the body early.
    struct Doc {
        const char* command;
        std::string value;
        const char* expected;
    };
    const Doc docs[] = {
        {"cat <<EOF\n[{input}]\nEOF", "a 'b' \"c\" $(touch PWNED)", "[a 'b' \"c\" $(touch PWNED)]"},
        {"cat <<'EOF'\n[{input}]\nEOF", "a 'b' $HOME", "[a 'b' $HOME]"},
        {"cat <<-\"EOF\"\n\t[{input}]\n\tEOF\necho after", "x", "[x]\nafter"},
        {"cat <<EOF\n{input}\nEOF\necho after", "l1\nEOF\ntouch PWNED", "l1\nEOF\ntouch PWNED\nafter"},
        {"cat <<A; cat <<B\n{input}\nA\n{input}\nB", "v", "v\nv"},
        {"cat <<EOF | tr a b\n{input}\nEOF\nprintf %s {input}", "a  a", "b  b\na  a"},
    };
    for (const auto& d : docs) {
        SCOPED_TRACE(d.command);
        RuntimeState state;
        state.output = d.value;
        check(run(make_step("run-shell-command", "", std::nullopt, {{"command", d.command}}), state),
              {StepStatus::Ok, d.expected});
        EXPECT_FALSE(fs::exists(vault_ + "/PWNED"));
    }

    // A quoted body cannot hold a value that has its end line: that fill is refused.
    {
        RuntimeState state;
        state.output = "l1\nEOF\ntouch PWNED";
        check(run(make_step("run-shell-command", "", std::nullopt,
                            {{"command", "cat <<'EOF'\n{input}\nEOF\necho after"}}),
                  state),
              {StepStatus::Error, "cannot fill {input} safely: a line of its value would end the here-document"});
        EXPECT_FALSE(fs::exists(vault_ + "/PWNED"));
    }

    // Secure variables are never filled in, here as anywhere.
    RuntimeState state;
    state.secureVariables["KEY"] = "secret";
    check(run(make_step("run-shell-command", "", std::nullopt, {{"command", "printf %s '{KEY}'"}}), state),
          {StepStatus::Ok, "{KEY}"});
}

// A Command field that is one placeholder, blanks around it aside, runs the
// text it stands for, as the value does; inside a longer command a placeholder
// stays data.
TEST_F(SystemSteps, ACommandOfOnePlaceholderRunsItsText) {
    const std::pair<const char*, const char*> cases[] = {
        {"{input}", "hi"},
        {" {step:step-1} ", "hi"},
        {"\t{cmd}\n", "hi"},
        {"printf '[%s]' {input}", "[echo hi]"},
        {"printf '[%s]' {input}{cmd}", "[echo hiecho hi]"},
    };
    for (const auto& [command, expected] : cases) {
        SCOPED_TRACE(command);
        RuntimeState state;
        state.output = "echo hi";
        state.stepOutputs["step-1"] = "echo hi";
        state.variables["cmd"] = "echo hi";
        check(run(make_step("run-shell-command", "", std::nullopt, {{"command", command}}), state),
              {StepStatus::Ok, expected});
    }
    {  // Braces around a placeholder make no placeholder of the whole: the value stays data.
        RuntimeState state;
        state.variables["v"] = "x; touch PWNED";
        auto r = run(make_step("run-shell-command", "", std::nullopt, {{"command", "{a{v}"}}), state);
        EXPECT_EQ(r.status, StepStatus::Error);
        EXPECT_FALSE(fs::exists(vault_ + "/PWNED"));
    }
    // Through the dispatcher, after a text step, as the editor runs it.
    ShortcutStep shell = make_step("run-shell-command", "");
    shell.id = "s2";
    shell.params["command"] = "{step:step-1}";
    const std::vector<ShortcutStep> steps = {make_step("text", "echo hi"), shell};
    auto results = run_shortcut(steps, {}, vault_, {}, services_);
    ASSERT_EQ(results.size(), 2u);
    check(results[1], {StepStatus::Ok, "hi"});
}

// Every template times every hostile payload, through the real sh: a payload
// never runs, splits or globs. A filled template prints exactly what it
// wraps around the payload; templates whose spot the filler cannot be sure of
// may instead fail the step with its refusal, never with anything else.
TEST_F(SystemSteps, GeneratedTemplatesNeverLetAPayloadRunSplitOrGlob) {
    services_.shell = ShellStepLimits{std::chrono::milliseconds(1000), std::chrono::milliseconds(2)};
    put(vault_ + "/file-one", "");
    put(vault_ + "/file-two", "");
    const std::vector<std::string> payloads = {
        "$(touch PWNED)", "`touch PWNED`", "'; touch PWNED; '", "\"; touch PWNED; \"", "*", "a  b\tc ?",
        "E\ntouch PWNED", "\nE\ntouch PWNED\nE", ";; esac); touch PWNED; (", ") ; touch PWNED ; (",
        "} ; touch PWNED ; {", "$((1<<2))", "${IFS}x", "\\", "-n", "'", "\"", "$HOME", "\\$(touch PWNED)",
        "x\ntouch PWNED #", "))$(touch PWNED)((",
    };
    struct Template {
        const char* command;
        const char* before;
        const char* after;
        bool may_refuse = false;
    };
    const Template templates[] = {
        {"printf '[%s]' {v}", "[", "]"},
        {"printf '[%s]' \"{v}\"", "[", "]"},
        {"printf '[%s]' '{v}'", "[", "]"},
        {"printf '[%s]' x{v}y", "[x", "y]"},
        {"printf '[%s]' \"$(printf %s {v})\"", "[", "]"},
        {"printf '[%s]' \"$(printf %s \"{v}\")\"", "[", "]"},
        {"printf '[%s]' \"`printf %s {v}`\"", "[", "]"},
        {"v=$(printf %s {v}); printf '[%s]' \"$v\"", "[", "]"},
        {": ${Z:-<<'E'}\nprintf '[%s]' {v}", "[", "]"},
        {": ${Z:-<<E}\nprintf '[%s]' \"{v}\"", "[", "]"},
        {": $((1<<2))\nprintf '[%s]' {v}", "[", "]"},
        {"printf '[%s]' \"$((1<<2)){v}\"", "[4", "]"},
        {"printf '[%s]' \"$(case x in x) printf %s {v} ;; esac)\"", "[", "]"},
        {"printf '[%s]' \"$(case x in (x) printf %s {v} ;; esac)\"", "[", "]"},
        {"printf '[%s]' \"$(case x in y) ;; x) (printf %s {v}) ;; esac)\"", "[", "]"},
        {"printf '[%s]' \"$( (case x in x) printf %s {v};; esac) )\"", "[", "]"},
        {"printf '[%s]' \"$(if true; then case x in x) printf %s {v};; esac; fi)\"", "[", "]"},
        {"cat <<E\n[{v}]\nE", "[", "]"},
        {"cat <<-E\n\t[{v}]\n\tE", "[", "]"},
        {"printf '[%s]' \"$(cat <<E\n{v}\nE\n)\"", "[", "]"},
        {"f() { printf '[%s]' \"$1\"; }; f {v}", "[", "]"},
        {"for x in {v}; do printf '[%s]' \"$x\"; done", "[", "]"},
        {"case {v} in *) printf '[%s]' {v};; esac", "[", "]"},
        {"if true; then printf '[%s]' {v}; fi", "[", "]"},
        {"# a comment's quote\nprintf '[%s]' {v}", "[", "]"},
        {"printf '[%s]' \"${Z:-{v}}\"", "[", "]", true},
        {"printf '[%s]' ${Z:-$(printf %s {v})}", "[", "]", true},
        {"printf '[%s]' $(( {v} ))", "[", "]", true},
        {": \"${Z:-<<'E'}\"\nprintf '[%s]' {v}", "[", "]", true},
        {"printf '[%s]' \"$(echo case >/dev/null; printf %s {v})\"", "[", "]", true},
        {"cat <<E\n[$(printf %s {v})]\nE", "[", "]", true},
        {": $'x'; printf '[%s]' {v}", "[", "]", true},
        {"printf '[%s]' ${v}", "[", "]", true},
    };
    std::size_t filled = 0;
    for (const auto& t : templates) {
        for (const auto& payload : payloads) {
            SCOPED_TRACE(std::string(t.command) + " <- " + payload);
            RuntimeState state;
            state.variables["v"] = payload;
            auto r = run(make_step("run-shell-command", "", std::nullopt, {{"command", t.command}}), state);
            if (t.may_refuse && r.status == StepStatus::Error && r.message &&
                r.message->starts_with("cannot fill {v} safely: ")) {
                continue;
            }
            check(r, {StepStatus::Ok, t.before + payload + t.after});
            ++filled;
            EXPECT_FALSE(fs::exists(vault_ + "/PWNED"));
            fs::remove(vault_ + "/PWNED");
        }
    }
    EXPECT_GE(filled, payloads.size() * 25);
}

// A quoted body takes each value itself, as often as it is named: the command
// stops at the limit too.
TEST(InterpolateShell, StopsAtItsLimit) {
    RuntimeState state;
    state.variables["v"] = std::string(10, 'v');
    const std::string command = "cat <<'E'\n{v}{v}{v}\nE";
    auto filled = interpolate_shell(command, state, 60);
    ASSERT_TRUE(filled) << filled.error();
    EXPECT_EQ(filled->text, "cat <<'E'\n" + std::string(30, 'v') + "\nE");
    auto refused = interpolate_shell(command, state, 30);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "filling placeholders stopped: the text would pass the run's limit of 30 bytes");
}

// Filling, or refusing, takes time in proportion to the text.
TEST(InterpolateShell, IsLinearInTheText) {
    RuntimeState state;
    state.variables["v"] = "x";
    for (const std::string& unit :
         std::vector<std::string>{"{", "{v} ", "\"{v}\" ", "$(", "`", "cat <<E\n{v}\n", "x=$(cat <<'E'\n{v}\n", "{{v}"}) {
        EXPECT_TRUE(test::linear_in(unit, [&](const std::string& text) {
            (void)interpolate_shell(text, state, std::size_t{1} << 30);
        })) << unit;
    }
}

TEST_F(SystemSteps, UnsureSpotsFailWithTheReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"printf %s \"${Z:-{v}}\"", "cannot fill {v} safely: it stands inside \"${...}\""},
        {"echo $(( {v} + 1 ))", "cannot fill {v} safely: it stands inside \"$((...))\""},
        {"echo ${v}", "cannot fill {v} safely: it follows a \"$\""},
        {"echo \"${Z:-'}'}\" {v}", "cannot fill {v} safely: quotes inside a quoted \"${...}\""},
        {"cat <<<x {v}", "cannot fill {v} safely: \"<<<\" differs between shells"},
        {"((1<<2)); echo {v}", "cannot fill {v} safely: \"((\" differs between shells"},
        {"(( n = {v} ))", "cannot fill {v} safely: it stands inside \"((...))\""},
        {"echo `cat <<'E'`\n{v}\nE", "cannot fill {v} safely: a substitution that ends before the body of its here-document"},
        {"echo $(cat <<E)\n{v}", "cannot fill {v} safely: a substitution that ends before the body of its here-document"},
        {"cat <<E\n\\{v}\nE", "cannot fill {v} safely: it follows a backslash"},
        {"cat <<E\na\\\nE\n{v}\nE", "cannot fill {v} safely: a here-document line that ends in a backslash"},
        {"cat <\\\n<E\n{v}\nE", "cannot fill {v} safely: a line break escaped inside a word"},
        {"cat <<\"E\\\"F\"\n{v}\nE\"F", "cannot fill {v} safely: a here-document delimiter that shells read differently"},
        {"cat <<E; for i in 1\ndo :; done\n{v}\nE", "cannot fill {v} safely: \"for\" after a here-document on its line"},
        {"echo \"$(cat <<E\nbody\nE)\"\n{v}",
         "cannot fill {v} safely: a here-document delimiter that shells read differently"},
        {"cat <<E\n$(echo\n{v})\nE", "cannot fill {v} safely: a substitution in a here-document that spans lines"},
        {"x=`echo '`'` {v}", "cannot fill {v} safely: a quote that is not closed"},
        {"x=`echo \\$HOME {v}`", "cannot fill {v} safely: backslashes inside backquotes"},
        {"x=`cat <<'E'\n{v}\\`\nE\n`", "cannot fill {v} safely: backslashes inside backquotes"},
        {"cat <<{v}\nx\n{v}", "cannot fill {v} safely: it stands in a here-document's delimiter"},
        {"echo $'\\'' {v}", "cannot fill {v} safely: \"$'\" differs between shells"},
    };
    for (const auto& [command, message] : cases) {
        SCOPED_TRACE(command);
        RuntimeState state;
        state.variables["v"] = "x";
        check(run(make_step("run-shell-command", "", std::nullopt, {{"command", command}}), state),
              {StepStatus::Error, message});
    }
    // Without placeholders the same syntax runs as written.
    RuntimeState state;
    check(run(make_step("run-shell-command", "", std::nullopt, {{"command", "echo \"${Z:-'x'}\" $((1<<2))"}}),
              state),
          {StepStatus::Ok, "'x' 4"});
}

// The places sh, or the command it runs, reads as code, arithmetic or a name,
// however the command's name is spelt; the value a-subscript runs code in those
// places under bash, mksh or zsh.
TEST_F(SystemSteps, PlacesReadAsCodeArithmeticOrANameAreRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"eval \"echo {v}\"", "\"eval\" reads it as shell code"},
        {"\\eval 'printf %s' {v}", "\"eval\" reads it as shell code"},
        {"'eval' 'printf %s' {v}", "\"eval\" reads it as shell code"},
        {"ev''al 'printf %s' {v}", "\"eval\" reads it as shell code"},
        {"command eval 'printf %s' {v}", "\"eval\" reads it as shell code"},
        {"e=eval; $e 'printf %s' {v}", "the command's name is not a literal word"},
        {"trap {v} EXIT", "\"trap\" reads it as shell code"},
        {". {v}", "\".\" reads it as shell code"},
        {"let \"n={v}\"", "\"let\" reads it as arithmetic"},
        {"[[ {v} -eq 0 ]]", "\"[[\" reads it as arithmetic"},
        {"typeset -i n={v}", "\"typeset\" reads it as arithmetic or a name"},
        {"local -i n={v}", "\"local\" with options may read it as arithmetic or a name"},
        {"export {v}", "\"export\" reads it as a name"},
        {"a[{v}]=1", "it stands in an array subscript"},
        {"printf -v {v} %s x", "\"printf\" reads it as a name"},
        {"read -r {v}", "\"read\" reads it as a name"},
        {"unset {v}", "\"unset\" reads it as a name"},
        {"getopts ab {v}", "\"getopts\" reads it as a name"},
        {"[ -v {v} ]", "\"[\" reads it as a name"},
        {"test {v} -eq 0", "\"test\" reads it as a number, and the value is not a decimal integer"},
        {"[ 1 -lt \"{v}\" ]", "\"[\" reads it as a number, and the value is not a decimal integer"},
        {"shift {v}", "\"shift\" reads it as a number, and the value is not a decimal integer"},
        {"sh -c {v}", "\"sh -c\" reads it as shell code"},
        {"bash -ec \"echo {v}\"", "\"bash -c\" reads it as shell code"},
        {"env X=1 nohup sh -c \"$(printf %s {v})\"", "\"sh -c\" reads it as shell code"},
        {"sh <<E\necho {v}\nE", "\"sh\" reads it as shell code"},
        {"for {v} in a; do :; done", "it stands where sh reads a name"},
        // What the same text shows it does with the value later.
        {"x={v}; eval \"echo $x\"", "\"x\" holds it, and \"eval\" reads it as shell code"},
        {"x=$(printf %s {v}); y=$x; sh -c \"$y\"", "\"y\" holds it, and \"sh -c\" reads it as shell code"},
        {"f() { sh -c \"$1\"; }; f {v}", "the function \"f\" hands its operands to code"},
        {"f() { eval \"$x\"; }; x={v}; f", "\"x\" holds it, and a function it calls reads it as shell code"},
        {"function f { eval \"$1\"; }; f {v}", "the function \"f\" hands its operands to code"},
        {"env -S {v}", "the command's name is not a literal word"},
        {"sh {v}", "\"sh\" runs the file it names as shell code"},
        {"printf '%s\\n' {v} | sh", "what the command writes goes on: \"sh\" reads it as shell code"},
        {"x=(a {v}); eval \"${x[1]}\"", "\"x\" holds it, and \"eval\" reads it as shell code"},
        {"PS4={v}; set -x; :", "the shell reads PS4 as code"},
        {"export ENV={v}; sh -i </dev/null", "the shell reads ENV as code"},
        {"echo ok >&{v}", "\">&\" and \"<&\" read it as a number, and the value is not a decimal integer or \"-\""},
        {"set -- {v}; eval \"$1\"", "\"1\" holds it, and \"eval\" reads it as shell code"},
        // These can change what any later word means.
        {"eval \"$(ssh-agent -s)\"\nprintf %s {v}",
         "an \"eval\" or \"alias\" before it, or a command whose name is not a literal word, can change what later "
         "commands mean"},
        {"alias p=printf\np %s {v}",
         "an \"eval\" or \"alias\" before it, or a command whose name is not a literal word, can change what later "
         "commands mean"},
    };
    for (const auto& [command, why] : cases) {
        SCOPED_TRACE(command);
        RuntimeState state;
        state.variables["v"] = "a[$(touch PWNED)]";
        check(run(make_step("run-shell-command", "", std::nullopt, {{"command", command}}), state),
              {StepStatus::Error, std::string("cannot fill {v} safely: ") + why});
        EXPECT_FALSE(fs::exists(vault_ + "/PWNED"));
    }
    // A decimal integer is a number to every shell; sh -c's later operands are data.
    const std::pair<const char*, const char*> fills[] = {
        {"[ {v} -lt 10 ] && echo small", "small"},
        {"test -5 -eq \"{v}\" && echo same", "same"},
        {"set -- a b c d e f g; shift {v}; echo $1", "c"},
        {"exec 3>&1; echo out >&{v}", "out"},
    };
    for (const auto& [command, expected] : fills) {
        SCOPED_TRACE(command);
        RuntimeState state;
        state.variables["v"] = std::string(command).starts_with("test") ? "-5" : std::string(command).starts_with("exec") ? "3" : "2";
        check(run(make_step("run-shell-command", "", std::nullopt, {{"command", command}}), state),
              {StepStatus::Ok, expected});
    }
    RuntimeState state;
    state.variables["v"] = "a[$(touch PWNED)]";
    check(run(make_step("run-shell-command", "", std::nullopt,
                        {{"command", "sh -c 'printf %s \"$1\"' sh {v}; export X={v}; printf %s \"$X\""}}),
              state),
          {StepStatus::Ok, "a[$(touch PWNED)]a[$(touch PWNED)]"});
    EXPECT_FALSE(fs::exists(vault_ + "/PWNED"));
}

// Syntax that stands apart from a placeholder, and that the filler reads
// surely, never refuses it.
TEST_F(SystemSteps, SyntaxApartFromAPlaceholderDoesNotRefuseIt) {
    const std::string v = "x'\"; touch PWNED; `touch PWNED` $(touch PWNED)";
    const std::pair<std::string, std::string> cases[] = {
        {"cat <<EOF\nDate: $(printf %s 2024)\nName: {v}\nEOF", "Date: 2024\nName: " + v},
        {"tmp=$(mktemp); trap 'rm -f \"$tmp\"' EXIT\nprintf %s {v} >\"$tmp\"; cat \"$tmp\"", v},
        {"echo \"${Z:-'x'}\" {v}", "'x' " + v},
        {"echo \"$(echo esac)\" {v}", "esac " + v},
        {"x=`echo \\$HOME`; printf %s {v}", v},
        {"cat <<E\n$(echo a)\nE\nprintf %s {v}", "a\n" + v},
        {": $'x'; printf %s {v}", v},
        {"(( 1 + 2 )); printf %s {v}", v},
        {"f() { printf '[%s]' \"$1\"; }; f {v}", "[" + v + "]"},
        {"x={v}; printf '%s' \"$x\"", v},
    };
    for (const auto& [command, expected] : cases) {
        SCOPED_TRACE(command);
        RuntimeState state;
        state.variables["v"] = v;
        check(run(make_step("run-shell-command", "", std::nullopt, {{"command", command}}), state),
              {StepStatus::Ok, expected});
        EXPECT_FALSE(fs::exists(vault_ + "/PWNED"));
    }
}

// Each of these once ran the value, or changed it on its way.
TEST_F(SystemSteps, ValuesArriveAsDataWhereTheyOnceRanOrChanged) {
    struct Case {
        std::string command, value, expected;  // expected empty: refused
    };
    const Case cases[] = {
        // A comment right after an opening backquote ends at the backquote.
        {"x=`#<<'E'`\nprintf %s {v}\n: E", "touch PWNED", "touch PWNED"},
        {"x=\"`#<<'E'`\"\nprintf %s {v}\n: E", "touch PWNED", "touch PWNED"},
        // bash and mksh end a body inside $( ) at "E)".
        {"x=$(cat <<'E'\n{v}\nE\n)\nprintf %s \"$x\"", "E)\ntouch PWNED", ""},
        {"x=$(cat <<'E'\n{v}\nE\n)\nprintf %s \"$x\"", "E x\nb", "E x\nb"},
        // posh reads the text of $( ) first: quotes and parentheses of the body too.
        {"x=$(cat <<'E'\n{v}\nE\n)\nprintf %s \"$x\"", "it's (a)", ""},
        {"cat <<'E'\n{v}\nE", "it's (a)", "it's (a)"},
        // <<- strips the tabs of the value's lines too.
        {"cat <<-'E'\n\t{v}\n\tE", "a\n\tb", ""},
        {"cat <<-'E'\n\t{v}\n\tE", "a\n b", "a\n b"},
        // posh drops a backslash-newline in a quoted body inside $( ).
        {"x=$(cat <<'E'\n{v}\nE\n)\nprintf %s \"$x\"", "a\\\nb", ""},
        {"cat <<'E'\n{v}\nE", "a\\\nb", "a\\\nb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " <- " + c.value);
        RuntimeState state;
        state.variables["v"] = c.value;
        auto r = run(make_step("run-shell-command", "", std::nullopt, {{"command", c.command}}), state);
        if (c.expected.empty()) {
            EXPECT_EQ(r.status, StepStatus::Error);
            EXPECT_TRUE(r.message && r.message->starts_with("cannot fill {v} safely: ")) << r.message.value_or("");
        } else {
            check(r, {StepStatus::Ok, c.expected});
        }
        EXPECT_FALSE(fs::exists(vault_ + "/PWNED"));
    }
}

// "{input}" as the whole Command runs the input, and the placeholders in that
// text are values there as in any command; "{input}" holding "{b}" inside a
// longer command takes b's value, as a text step does, and as data.
TEST_F(SystemSteps, PlaceholdersInsideTheTextOfAPlaceholderAreValues) {
    struct Case {
        const char* command;
        const char* expected;
    };
    const Case cases[] = {
        {"{cmd}", "touch PWNED"},
        {"{input}", "touch PWNED"},
        {"printf '[%s]' {input}", "[touch PWNED]"},
        {"printf '[%s]' {step:s}", "[touch PWNED]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        RuntimeState state;
        state.variables["cmd"] = "printf %s {w}";
        state.variables["w"] = "touch PWNED";
        state.output = "printf %s {w}";
        state.stepOutputs["s"] = "{w}";
        if (std::string_view(c.command).starts_with("printf")) state.output = "{w}";
        check(run(make_step("run-shell-command", "", std::nullopt, {{"command", c.command}}), state),
              {StepStatus::Ok, c.expected});
        EXPECT_FALSE(fs::exists(vault_ + "/PWNED"));
    }
}

// One environment entry holds at most 128 KiB: a longer value fails naming the
// placeholder and the limit, and so does a longer command.
TEST_F(SystemSteps, ValuesPastTheEnvironmentLimitFailClearly) {
    RuntimeState state;
    state.variables["big"] = std::string(kMaxExecString, 'x');
    state.variables["fits"] = std::string(kMaxExecString - 64, 'x');
    check(run(make_step("run-shell-command", "", std::nullopt, {{"command", "printf %s {big} | wc -c"}}), state),
          {StepStatus::Error,
           "cannot fill {big}: its value is larger than 128 KiB, the most one environment entry may hold"});
    check(run(make_step("run-shell-command", "", std::nullopt, {{"command", "printf %s {fits} | wc -c"}}), state),
          {StepStatus::Ok, std::to_string(kMaxExecString - 64)});
    state.output = "echo " + std::string(kMaxExecString, 'x');
    check(run(make_step("run-shell-command", "", std::nullopt, {{"command", "{input}"}}), state),
          {StepStatus::Error, "the command is larger than 128 KiB, the most one argument may hold"});
}

}  // namespace
}  // namespace tavrin
