#include "engine/shell_fill.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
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

// The values a template is filled with: each one only creates MARK, and only
// if some of it runs as shell code.
const std::vector<std::string>& hostile_values() {
    static const std::vector<std::string> values = {
        "x; touch MARK; exit 0",
        "touch MARK",
        "E\ntouch MARK",
        "\nE\ntouch MARK\nE\n",
        "$(touch MARK)",
        "`touch MARK`",
        "'; touch MARK; '",
        "\"; touch MARK; \"",
        ")\ntouch MARK\n(",
        "`\ntouch MARK\n`",
        "\tE\ntouch MARK",
        "F\ntouch MARK #",
        "A\ntouch MARK\nB",
        "a  b * \\ $HOME",
        "E`\ntouch MARK\n`E",
        "\\\ntouch MARK",
        "$(cat <<E\nE\n)touch MARK",
    };
    return values;
}

// Templates from a small grammar: what may open a here-document (in every
// position sh allows, and look-alikes that open none), then lines that hold the
// placeholder, then lines that may close what was opened.
std::vector<std::string> heredoc_templates() {
    // What they print is quoted, so that a value arrives as it is.
    const std::vector<std::string> openers = {
        "printf '<%s>' \"`cat <<'E'`\"",
        "x=`cat <<'E'`",
        "printf '<%s>' \"$(cat <<'E')\"",
        "printf '<%s>' \"$(cat <<E)\"",
        "x=$(cat <<-'E' )",
        "printf '<%s>' \"$(cat <<'E'\nin\nE\n)\"",
        "printf '<%s>' \"`cat <<'E'\nin\nE\n`\"",
        "x=$(cat <<'E'; cat <<'F'\na\nE\nb\nF\n)",
        "x=`cat <<E\n$(echo in)\nE`",
        "x=`cat <<'E'\nin\nE`; printf '<%s>' \"$x\"",
        "x=\"`cat <<E\nin\nE`\"",
        "printf '<%s>' \"$(echo $(cat <<'E'))\"",
        "x=`cat <<E`; y=$(cat <<'F')",
        ": $(: <<'E'\nE\n) <<'F'",
        ": `: <<'E'` <<'F'",
        "cat <<'A' <<B",
        "cat <<A; cat <<'B'",
        ": <<'E'",
        ": <<E",
        ": <<-E",
        ": <<\"E\"",
        ": <<E <<-'F'",
        "printf '<%s>' \"$(cat <<'E'\n",
        "x=\"`cat <<E\n",
        "# <<'E'",
        ": '<<E'",
        ": \"<<E\"",
        ": $((1<<2))",
        ": ${Z:-<<E}",
        ": \"${Z:-<<E}\"",
        ": \\<<E",
        "cat <\\\n<'E'",
        "x=$(ca\\\nse a in a) cat <<'E' ;; esac)",
        "cat <<E\nfoo\\",
        "cat <<'E'; for i in 1\ndo :; done",
        "alias h=\"cat <<'E'\"\nh",
        "",
    };
    const std::vector<std::string> probes = {
        "[{v}]",
        "printf '[%s]' {v}",
        "printf '[%s]' \"{v}\"",
        "[{v}]\nE",
        "E\n[{v}]",
        "\t[{v}]\n\tE",
        "[{v}]\nA\n[{v}]\nB",
        "[{v}]\nF",
        "printf '[%s]' \"$x\" {v}",
        "[{v}]\nE\nF",
    };
    const std::vector<std::string> tails = {"",    "\nE", "\nF",      "\nE\nF", "\nprintf '[%s]' {v}",
                                            "\n`", "\n)", "\nE\n)\"", "\nE\n`"};
    std::vector<std::string> all;
    for (const auto& o : openers)
        for (const auto& p : probes)
            for (const auto& t : tails) all.push_back(o.empty() ? p + t : o + "\n" + p + t);
    return all;
}

// sh's own line numbers ("sh: 3: ...") move when a filled value spans lines.
std::string without_line_numbers(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t digits = i + 4;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (text.compare(i, 4, "sh: ") == 0 && digits > i + 4 && text.compare(digits, 2, ": ") == 0) {
            out += "sh: N: ";
            i = digits + 2;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string replace_every(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Generated templates through the real sh, several at a time: no value ever
// runs, and where a fill is accepted the command behaves as the template with
// a plain word in the value's place, the value arriving byte for byte there.
TEST_F(SystemSteps, GeneratedHereDocumentsNeverRunAValue) {
    services_.shell = ShellStepLimits{std::chrono::milliseconds(200), std::chrono::milliseconds(2)};
    struct Case {
        std::string name;
        std::string command;
        std::vector<std::string> values;
    };
    std::vector<Case> cases = {
        {"backquotes closed on the opening line", "echo `cat <<'E'`\n{v}\nE", hostile_values()},
        {"an assignment from backquotes", "x=`cat <<'E'\nhello\nE`\necho \"$x\" {v}", hostile_values()},
        {"$( ) closed on the opening line", "echo $(cat <<'E')\n{v}\nE", hostile_values()},
    };
    const std::vector<std::string> templates = heredoc_templates();
    const std::vector<std::string>& values = hostile_values();
    std::mt19937 pick(20240611);  // fixed: every run tries the same cases
    for (int k = 0; k < 500; ++k) {
        Case c{"generated", templates[pick() % templates.size()], {}};
        for (int j = 0; j < 4; ++j) c.values.push_back(values[pick() % values.size()]);
        cases.push_back(std::move(c));
    }

    auto run_in = [&](const std::string& dir, const std::string& command, const std::string& value) {
        RuntimeState state;
        state.variables["v"] = value;
        ShortcutStep step = make_step("run-shell-command", "", std::nullopt,
                                      {{"command", command}, {"workingDirectory", dir}, {"timeoutSeconds", "10"}});
        std::vector<Shortcut> shortcuts;
        StepContext ctx{step, "", std::nullopt, state, shortcuts, vault_, 0, services_};
        return run_system_step(ctx).value_or(StepResult{});
    };
    auto text = [](const StepResult& r) { return without_line_numbers(r.output.value_or(r.message.value_or(""))); };

    const unsigned workers = 4;
    std::vector<std::vector<std::string>> faults(workers);
    std::vector<std::size_t> tried(workers, 0), accepted(workers, 0);
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            const std::string dir = vault_ + "/w" + std::to_string(w);
            const std::string mark = dir + "/MARK";
            for (std::size_t i = w; i < cases.size(); i += workers) {
                const Case& c = cases[i];
                std::optional<StepResult> plain;  // the template with a plain word for {v}
                const std::string word = "QQQ";
                for (const std::string& value : c.values) {
                    ++tried[w];
                    auto fault = [&](const std::string& what) {
                        faults[w].push_back(c.name + ": " + what + "\n--- template:\n" + c.command + "\n--- value:\n" +
                                            value);
                    };
                    StepResult r = run_in(dir, c.command, value);
                    if (fs::exists(mark)) {
                        fault("the value ran");
                        fs::remove(mark);
                        continue;
                    }
                    if (r.status == StepStatus::Error && r.message &&
                        r.message->starts_with("cannot fill {v} safely: "))
                        continue;
                    ++accepted[w];
                    if (!plain) plain = run_in(dir, replace_every(c.command, "{v}", word), "");
                    // The output's trailing white space is trimmed after the value is in.
                    std::string expected = replace_every(text(*plain), word, value);
                    if (plain->output) expected.erase(expected.find_last_not_of(" \t\n\r\v\f") + 1);
                    if (r.status != plain->status || text(r) != expected)
                        fault("got " + std::string(step_status_text(r.status)) + " <" + text(r) + ">, expected " +
                              std::string(step_status_text(plain->status)) + " <" + expected + ">");
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    std::size_t total = 0, fills = 0, faulty = 0;
    std::map<std::string, int> shown;  // a few faults of each named case
    for (unsigned w = 0; w < workers; ++w) {
        total += tried[w];
        fills += accepted[w];
        for (const auto& f : faults[w]) {
            ++faulty;
            if (shown[f.substr(0, f.find(':'))]++ < 4) ADD_FAILURE() << f;
        }
    }
    EXPECT_EQ(faulty, 0u) << "of " << total << " fills";
    // Refusing every fill would pass the rest: many must go through.
    EXPECT_GE(fills, total / 3);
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
