#include "engine/shell_fill.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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
        {"printf '[%s]' $'x' {v}", "[x][", "]", true},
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

TEST_F(SystemSteps, UnsureSpotsFailWithTheReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"printf %s \"${Z:-{v}}\"", "cannot fill {v} safely: it stands inside \"${...}\""},
        {"echo $(( {v} + 1 ))", "cannot fill {v} safely: it stands inside \"$((...))\""},
        {"echo ${v}", "cannot fill {v} safely: it follows a \"$\""},
        {"echo \"${Z:-'x'}\" {v}", "cannot fill {v} safely: quotes inside a quoted \"${...}\""},
        {"echo \"$(echo esac)\" {v}", "cannot fill {v} safely: \"case\" or \"esac\" where it may not start a command"},
        {"cat <<<x {v}", "cannot fill {v} safely: \"<<<\" differs between shells"},
        {"((1<<2)); echo {v}", "cannot fill {v} safely: \"((\" differs between shells"},
        {"cat <<E\n$(cat)\n{v}\nE", "cannot fill {v} safely: it stands in a here-document that holds a substitution"},
        {"cat <<E\n$(echo)\nE\n{v}", "cannot fill {v} safely: a here-document before it holds a substitution"},
        {"echo `cat <<'E'`\n{v}\nE", "cannot fill {v} safely: a substitution that ends before the body of its here-document"},
        {"echo $(cat <<E)\n{v}", "cannot fill {v} safely: a substitution that ends before the body of its here-document"},
        {"cat <<E\n\\{v}\nE", "cannot fill {v} safely: it follows a backslash"},
        {"cat <<E\na\\\nE\n{v}\nE", "cannot fill {v} safely: a here-document line that ends in a backslash"},
        {"cat <\\\n<E\n{v}\nE", "cannot fill {v} safely: a line break escaped inside a word"},
        {"cat <<\"E\\\"F\"\n{v}\nE\"F", "cannot fill {v} safely: a here-document delimiter that shells read differently"},
        {"cat <<E; for i in 1\ndo :; done\n{v}\nE", "cannot fill {v} safely: \"for\" after a here-document on its line"},
        {"echo \"$(cat <<E\nbody\nE)\"\n{v}",
         "cannot fill {v} safely: a here-document delimiter that shells read differently"},
        {"eval \"echo {v}\"", "cannot fill {v} safely: \"alias\", \"eval\" and \"trap\" read text as shell code"},
        {"x=`echo \\$HOME` {v}", "cannot fill {v} safely: backslashes inside backquotes"},
        {"x=`echo '`'` {v}",
         "cannot fill {v} safely: a backquote inside quotes, a comment or a substitution within backquotes"},
        {"x=`cat <<'E'\n{v}\\`\nE\n`",
         "cannot fill {v} safely: a here-document inside backquotes that holds a backquote or a backslash"},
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

}  // namespace
}  // namespace tavrin
