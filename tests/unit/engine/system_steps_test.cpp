#include "engine/system_steps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/fs.h"
#include "engine/clipboard.h"
#include "engine/placeholders.h"
#include "engine/step_context.h"
#include "support/fake_opener.h"
#include "support/files.h"
#include "support/recording_clipboard.h"
#include "support/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::get;
using testing::put;
using testing::RecordingClipboard;

struct Expect {
    StepStatus status;
    std::string text;  // the output when ok, else the message
};

// A temporary vault and an opener that records its targets.
class SystemSteps : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(vault_);
    }

    // Fills value and parameter as the dispatcher does, then runs the step.
    StepResult run(const ShortcutStep& step, RuntimeState& state) {
        std::vector<Shortcut> shortcuts;
        StepContext ctx{step, interpolate(step.value, state),
                        step.parameter ? std::optional(interpolate(*step.parameter, state)) : std::nullopt,
                        state, shortcuts, vault_, 0, services_};
        auto r = run_system_step(ctx);
        EXPECT_TRUE(r.has_value());
        return r.value_or(StepResult{});
    }

    static void check(const StepResult& r, const Expect& e) {
        EXPECT_EQ(r.status, e.status);
        if (e.status == StepStatus::Ok) {
            EXPECT_EQ(r.output, e.text);
            EXPECT_FALSE(r.message);
        } else {
            EXPECT_EQ(r.message, e.text);
            EXPECT_FALSE(r.output);
        }
    }

    std::vector<std::string> opened() const { return opener_.opened(); }

    testing::TempDir tmp_{"tavrin-sys"};
    std::string root_ = tmp_.path(), vault_ = root_ + "/vault";
    StepServices services_ = default_step_services();
    testing::FakeOpener opener_{services_};
};

ShortcutStep make_step(std::string type, std::string value, std::optional<std::string> parameter = std::nullopt,
                       std::map<std::string, std::string> params = {}) {
    return ShortcutStep{"s1", std::move(type), "", std::move(value), std::move(parameter), std::move(params)};
}

TEST_F(SystemSteps, OtherTypesAreNotHandledHere) {
    RuntimeState state;
    std::vector<Shortcut> shortcuts;
    for (const char* type : {"text", "calculate", "web-request", "Run-Shell-Command", "save-file "}) {
        ShortcutStep step = make_step(type, "x");
        StepContext ctx{step, "x", std::nullopt, state, shortcuts, vault_, 0, services_};
        EXPECT_FALSE(run_system_step(ctx)) << type;
    }
}

TEST_F(SystemSteps, ShellCommandResultsAndMessages) {
    struct Case {
        const char* name;
        std::string value;
        std::map<std::string, std::string> params;
        std::optional<std::string> output;
        Expect expect;
    };
    const std::vector<Case> cases = {
        {"blank", "  ", {}, std::nullopt, {StepStatus::Error, "command is empty"}},
        {"blank command falls back to blank input", "", {{"command", " {input} "}}, std::string(" "),
         {StepStatus::Error, "command is empty"}},
        {"trailing break dropped, leading blanks kept", "", {{"command", "printf '  a\\nb\\n\\n'"}}, std::nullopt,
         {StepStatus::Ok, "  a\nb"}},
        {"input is the command", "echo hi; echo there", {}, std::nullopt, {StepStatus::Ok, "hi\nthere"}},
        {"Shortcut Input runs the current output", " Shortcut Input ", {}, std::string("echo from-output"),
         {StepStatus::Ok, "from-output"}},
        {"exit code, nothing printed", "exit 3", {}, std::nullopt,
         {StepStatus::Error, "command exited with status 3: "}},
        {"standard error wins", "echo out; echo '  bad  ' >&2; exit 1", {}, std::nullopt,
         {StepStatus::Error, "command exited with status 1:   bad"}},
        {"standard output when no error text", "echo out; exit 2", {}, std::nullopt,
         {StepStatus::Error, "command exited with status 2: out"}},
        {"signal", "kill -9 $$", {}, std::nullopt, {StepStatus::Error, "command exited with status signal: "}},
        {"invalid UTF-8 replaced", "printf 'a\\377b'", {}, std::nullopt, {StepStatus::Ok, "a\xEF\xBF\xBD" "b"}},
        {"standard error dropped on success", "echo ok; echo noise >&2", {}, std::nullopt, {StepStatus::Ok, "ok"}},
        {"runs in the vault folder", "", {{"command", "pwd"}}, std::nullopt, {StepStatus::Ok, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeState state;
        state.output = c.output;
        auto r = run(make_step("run-shell-command", c.value, std::nullopt, c.params), state);
        Expect e = c.expect;
        if (std::string(c.name) == "runs in the vault folder") e.text = vault_;
        check(r, e);
        EXPECT_EQ(state.output, e.status == StepStatus::Ok ? std::optional(e.text) : c.output);
    }
}

TEST_F(SystemSteps, ShellTimeLimits) {
    services_.shell = ShellStepLimits{4ms, 2ms};
    struct Case {
        std::optional<std::string> timeout;
        const char* message;
    };
    const Case cases[] = {
        {std::nullopt, "command timed out after 30s"}, {"0", "command timed out after 1s"},
        {"301", "command timed out after 300s"},       {"+20", "command timed out after 20s"},
        {" 7 ", "command timed out after 7s"},         {"-5", "command timed out after 30s"},
        {"2.5", "command timed out after 30s"},        {"abc", "command timed out after 30s"},
        {"+", "command timed out after 30s"},          {"18446744073709551616", "command timed out after 30s"},
        {"  ", "command timed out after 30s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout.value_or("(none)"));
        std::map<std::string, std::string> params{{"command", "sleep 5"}};
        if (c.timeout) params["timeoutSeconds"] = *c.timeout;
        RuntimeState state;
        state.output = "before";
        auto start = std::chrono::steady_clock::now();
        check(run(make_step("run-shell-command", "", std::nullopt, params), state), {StepStatus::Error, c.message});
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
        EXPECT_EQ(state.output, "before");
    }
}

TEST_F(SystemSteps, ShellWorkingDirectory) {
    RuntimeState state;
    auto r = run(make_step("run-shell-command", "", std::nullopt, {{"command", "pwd"}, {"workingDirectory", "build/x"}}),
                 state);
    check(r, {StepStatus::Ok, vault_ + "/build/x"});

    std::string abs = root_ + "/elsewhere";
    r = run(make_step("run-shell-command", "", std::nullopt, {{"command", "pwd"}, {"workingDirectory", abs}}), state);
    check(r, {StepStatus::Ok, abs});

    put(vault_ + "/plain", "x");
    r = run(make_step("run-shell-command", "", std::nullopt, {{"command", "pwd"}, {"workingDirectory", "plain/sub"}}),
            state);
    check(r, {StepStatus::Error, "failed to create working directory: Not a directory (os error 20)"});
    // An existing non-folder is used as it is; the start then fails.
    r = run(make_step("run-shell-command", "", std::nullopt, {{"command", "pwd"}, {"workingDirectory", "plain"}}),
            state);
    check(r, {StepStatus::Error, "failed to run command: Not a directory (os error 20)"});
}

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
        {"cat <<'EOF'\n{input}\nEOF\necho after", "l1\nEOF\ntouch PWNED", "${TAVRIN_ARG_1}\nafter"},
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

    // Secure variables are never filled in, here as anywhere.
    RuntimeState state;
    state.secureVariables["KEY"] = "secret";
    check(run(make_step("run-shell-command", "", std::nullopt, {{"command", "printf %s '{KEY}'"}}), state),
          {StepStatus::Ok, "{KEY}"});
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

// Every cut of a command's streams shows: output past the cap fails the step,
// and a failing command's text is kept short and marked.
TEST_F(SystemSteps, ShellCutsAreVisible) {
    ShellStepLimits limits;
    limits.max_output = 1000;
    services_.shell = limits;
    RuntimeState state;
    auto step = [](const char* command) { return make_step("run-shell-command", "", std::nullopt, {{"command", command}}); };
    check(run(step("head -c 1000 /dev/zero | tr '\\0' x"), state), {StepStatus::Ok, std::string(1000, 'x')});
    check(run(step("head -c 1001 /dev/zero | tr '\\0' x"), state),
          {StepStatus::Error, "command output is larger than 1000 bytes"});
    check(run(step("head -c 2000 /dev/zero | tr '\\0' e >&2; exit 1"), state),
          {StepStatus::Error, "command exited with status 1: " + std::string(1000, 'e') + "... (cut)"});
    services_.shell = ShellStepLimits{};
    auto r = run(step("head -c 70000 /dev/zero | tr '\\0' e >&2; exit 2"), state);
    EXPECT_EQ(r.message, "command exited with status 2: " + std::string(64 * 1024, 'e') + "... (cut)");
}

TEST_F(SystemSteps, FileSteps) {
    put(vault_ + "/afile", "x");
    ASSERT_EQ(::mkfifo((vault_ + "/fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string type;
        std::string value;
        std::optional<std::string> parameter;
        std::optional<std::string> output;
        Expect expect;
        std::string written_path = {};  // checked when not empty
        std::string written = {};
    };
    const std::string abs = root_ + "/abs/a/b.txt";
    const std::vector<Case> cases = {
        {"save: blank path", "save-file", " ", std::nullopt, std::string("x"), {StepStatus::Error, "file path is empty"}},
        {"save: current output, parents made", "save-file", "sub/dir/notes.txt", std::nullopt, std::string("hello"),
         {StepStatus::Ok, vault_ + "/sub/dir/notes.txt"}, vault_ + "/sub/dir/notes.txt", "hello"},
        {"save: absolute path", "save-file", abs, std::nullopt, std::string("abs"), {StepStatus::Ok, abs}, abs, "abs"},
        {"save: empty parameter writes the output", "save-file", "e.txt", std::string(""), std::string("out"),
         {StepStatus::Ok, vault_ + "/e.txt"}, vault_ + "/e.txt", "out"},
        {"save: blank parameter is content", "save-file", "b.txt", std::string("  "), std::string("out"),
         {StepStatus::Ok, vault_ + "/b.txt"}, vault_ + "/b.txt", "  "},
        {"save: placeholder in content", "save-file", "p.txt", std::string("[{input}]"), std::string("v"),
         {StepStatus::Ok, vault_ + "/p.txt"}, vault_ + "/p.txt", "[v]"},
        {"save: nothing to write", "save-file", "n.txt", std::nullopt, std::nullopt,
         {StepStatus::Ok, vault_ + "/n.txt"}, vault_ + "/n.txt", ""},
        {"save: leading blank is relative", "save-file", " lead.txt", std::nullopt, std::string("l"),
         {StepStatus::Ok, vault_ + "/ lead.txt"}, vault_ + "/ lead.txt", "l"},
        {"save: parent is a file", "save-file", "afile/x.txt", std::nullopt, std::string("x"),
         {StepStatus::Error, "failed to create parent dir: File exists (os error 17)"}},
        {"save: path is a folder", "save-file", "sub", std::nullopt, std::string("x"),
         {StepStatus::Error, "failed to write file: Is a directory (os error 21)"}},
        // Special files never hold the step: a FIFO without a reader, and a device.
        {"save: a FIFO", "save-file", "fifo", std::nullopt, std::string("x"),
         {StepStatus::Error, "failed to write file: No such device or address (os error 6)"}},
        {"save: a device", "save-file", "/dev/null", std::nullopt, std::string("x"),
         {StepStatus::Error, "failed to write file: Invalid argument (os error 22)"}},
        {"create: blank", "create-folder", "", std::nullopt, std::nullopt, {StepStatus::Error, "folder path is empty"}},
        {"create: nested", "create-folder", "c/d/e", std::nullopt, std::string("keep"),
         {StepStatus::Ok, vault_ + "/c/d/e"}},
        {"create: existing is fine", "create-folder", "c/d", std::nullopt, std::nullopt,
         {StepStatus::Ok, vault_ + "/c/d"}},
        {"create: under a file", "create-folder", "afile/sub", std::nullopt, std::nullopt,
         {StepStatus::Error, "failed to create folder: Not a directory (os error 20)"}},
        {"list: blank", "list-folder", " ", std::nullopt, std::nullopt, {StepStatus::Error, "folder path is empty"}},
        {"list: missing", "list-folder", "nope", std::nullopt, std::nullopt,
         {StepStatus::Error, "failed to read folder: No such file or directory (os error 2)"}},
        {"list: a file", "list-folder", "afile", std::nullopt, std::nullopt,
         {StepStatus::Error, "failed to read folder: Not a directory (os error 20)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeState state;
        state.output = c.output;
        check(run(make_step(c.type, c.value, c.parameter), state), c.expect);
        EXPECT_EQ(state.output, c.output);  // none of these set the current output
        if (!c.written_path.empty()) {
            EXPECT_EQ(get(c.written_path), c.written);
        }
    }
    EXPECT_TRUE(fs::is_directory(vault_ + "/c/d/e"));
}

TEST_F(SystemSteps, ListFolderSortsByBytesAndSetsTheOutput) {
    fs::create_directories(vault_ + "/l/dir");
    for (const char* name : {"b", ".hidden", "A", "a", "\xC3\xA9", "\xFF"}) put(vault_ + "/l/" + name, "");
    fs::create_symlink("b", vault_ + "/l/link");
    fs::create_directories(vault_ + "/empty");

    RuntimeState state;
    check(run(make_step("list-folder", "l"), state), {StepStatus::Ok, ".hidden\nA\na\nb\ndir\nlink\n\xC3\xA9\n\xEF\xBF\xBD"});
    EXPECT_EQ(state.output, ".hidden\nA\na\nb\ndir\nlink\n\xC3\xA9\n\xEF\xBF\xBD");

    state.output = "before";
    check(run(make_step("list-folder", vault_ + "/empty"), state), {StepStatus::Ok, ""});
    EXPECT_EQ(state.output, "");
}

TEST_F(SystemSteps, OpenerSteps) {
    struct Case {
        const char* name;
        std::string type;
        std::string value;
        std::optional<std::string> parameter;
        std::map<std::string, std::string> params;
        std::optional<std::string> output;
        Expect expect;
        std::vector<std::string> opened;
    };
    const std::vector<Case> cases = {
        {"url with blanks kept", "open-url", "  https://example.com/a b  ", std::nullopt, {}, std::nullopt,
         {StepStatus::Ok, "  https://example.com/a b  "}, {"  https://example.com/a b  "}},
        {"url from the current output", "open-url", "", std::nullopt, {}, std::string("/tmp/file.txt"),
         {StepStatus::Ok, "/tmp/file.txt"}, {"/tmp/file.txt"}},
        {"url blank", "open-url", " ", std::nullopt, {}, std::string(" \n"), {StepStatus::Error, "url is empty"}, {}},
        {"mail with subject and body", "send-email", "", std::nullopt,
         {{"to", " ann+tag@example.com "}, {"subject", "Hi there"}, {"body", "x&y"}}, std::nullopt,
         {StepStatus::Ok, "composing email to ann+tag@example.com"},
         {"mailto:ann+tag@example.com?subject=Hi%20there&body=x%26y"}},
        {"mail without subject and body", "send-email", " ", std::nullopt, {{"to", "bo@x.org,cy@x.org"}},
         std::nullopt, {StepStatus::Ok, "composing email to bo@x.org,cy@x.org"}, {"mailto:bo@x.org,cy@x.org"}},
        {"mail subject from value, body from parameter", "send-email", "H\xC3\xA9llo {input}", std::string("l1\nl2 "),
         {{"to", "a@b.c"}, {"subject", "  "}}, std::string("X"), {StepStatus::Ok, "composing email to a@b.c"},
         {"mailto:a@b.c?subject=H%C3%A9llo%20X&body=l1%0Al2%20"}},
        {"mail blank parameter is no body", "send-email", "", std::string("  "), {{"to", "a@b.c"}}, std::nullopt,
         {StepStatus::Ok, "composing email to a@b.c"}, {"mailto:a@b.c"}},
        {"mail address is encoded", "send-email", "", std::nullopt, {{"to", "a b?c=d&e@f"}}, std::nullopt,
         {StepStatus::Ok, "composing email to a b?c=d&e@f"}, {"mailto:a%20b%3Fc%3Dd%26e@f"}},
        {"mail needs a recipient", "send-email", "s", std::nullopt, {{"to", "   "}}, std::nullopt,
         {StepStatus::Error, "recipient email address is required (fill the 'To' field)"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeState state;
        state.output = c.output;
        check(run(make_step(c.type, c.value, c.parameter, c.params), state), c.expect);
        EXPECT_EQ(state.output, c.output);
        EXPECT_EQ(opened(), c.opened);
    }
}

TEST_F(SystemSteps, OpenerFailures) {
    opener_.set_status(4);
    EXPECT_EQ(open_with_default_app(services_, "https://x.org"), "failed to open 'https://x.org'");
    RuntimeState state;
    check(run(make_step("send-email", "", std::nullopt, {{"to", "a@b.c"}}), state),
          {StepStatus::Error, "failed to open 'mailto:a@b.c'"});

    opener_.set_missing(true);
    EXPECT_EQ(open_with_default_app(services_, "x"), "failed to open 'x': No such file or directory (os error 2)");
}

TEST_F(SystemSteps, CopyClipboardGoesThroughTheInstalledClipboard) {
    auto fake = std::make_shared<RecordingClipboard>();
    services_.clipboard = fake;
    RuntimeState state;
    check(run(make_step("copy-clipboard", " "), state), {StepStatus::Ok, ""});
    state.output = "out";
    check(run(make_step("copy-clipboard", "say {input} "), state), {StepStatus::Ok, "say out "});
    EXPECT_EQ(fake->copied, (std::vector<std::string>{"", "say out "}));
    EXPECT_EQ(state.output, "out");

    fake->fail = "clipboard unavailable: no X11 display (DISPLAY is not set)";
    check(run(make_step("copy-clipboard", "x"), state),
          {StepStatus::Error, "clipboard unavailable: no X11 display (DISPLAY is not set)"});
    EXPECT_EQ(copy_to_clipboard(services_, "y"), fake->fail);
}

TEST(ResolveVaultPath, AbsoluteAsIsRelativeJoined) {
    EXPECT_EQ(resolve_vault_path("/v", "/abs/x"), "/abs/x");
    EXPECT_EQ(resolve_vault_path("/v", "rel/x"), "/v/rel/x");
    EXPECT_EQ(resolve_vault_path("/v/", "rel"), "/v/rel");
    EXPECT_EQ(resolve_vault_path("/v", " /x"), "/v/ /x");
}

TEST(PercentEncode, KeepsUnreservedAndExtras) {
    EXPECT_EQ(percent_encode("aZ09-._~ \n\xC3\xA9@+,"), "aZ09-._~%20%0A%C3%A9%40%2B%2C");
    EXPECT_EQ(percent_encode("a@b+c,d", "@+,"), "a@b+c,d");
}

}  // namespace
}  // namespace tavrin
