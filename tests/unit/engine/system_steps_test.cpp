/*
 * Runs run_system_step through the SystemSteps fixture for the shell, file, folder, opener, mail
 * and clipboard step types, mostly as tables of cases that each run under their own trace name.
 * Every case builds a step with make_step, runs it with the fixture's run (which interpolates
 * value and parameter first), checks status and output or message with check, and then checks what
 * the step left in RuntimeState's current output. Shell cases start real commands inside the
 * temporary vault. Opener cases compare the targets the fake opener recorded, and clipboard cases
 * put a recording clipboard on services_. Two plain tests call resolve_vault_path and
 * percent_encode directly.
 */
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
#include "engine/desktop.h"
#include "system_steps_fixture.h"

namespace tavrin {
namespace {

// Type names match exactly, so a different letter case or a trailing blank is not a system step,
// and run_system_step returns no value instead of an error result.
TEST_F(SystemSteps, OtherTypesAreNotHandledHere) {
    RuntimeState state;
    std::vector<Shortcut> shortcuts;
    for (const char* type : {"text", "calculate", "web-request", "Run-Shell-Command", "save-file "}) {
        ShortcutStep step = make_step(type, "x");
        // The context is built by hand because the fixture's run expects run_system_step to return
        // a value.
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
    // Expected rules: blank-only text after interpolation is "command is empty"; only trailing
    // line breaks are cut from output, leading blanks stay. A value of " Shortcut Input " (blanks
    // included) runs the current output. On failure the message takes standard error with its
    // trailing blanks cut, or standard output when standard error is empty. A signal shows as
    // "signal", and the byte 0xFF becomes EF BF BD, the UTF-8 replacement character.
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
        // The expected text for this case is the fixture's vault folder, which the case table does
        // not name.
        if (std::string(c.name) == "runs in the vault folder") e.text = vault_;
        check(r, e);
        // Success replaces the current output with the step's text. An error leaves whatever
        // output the case started with.
        EXPECT_EQ(state.output, e.status == StepStatus::Ok ? std::optional(e.text) : c.output);
    }
}

// With these limits each sleep 5 is ended early, which the bound of 4s below checks, while the
// message still names the timeout the step worked out from timeoutSeconds.
TEST_F(SystemSteps, ShellTimeLimits) {
    services_.shell = ShellStepLimits{4ms, 2ms};
    struct Case {
        std::optional<std::string> timeout;
        const char* message;
    };
    // Whole numbers are accepted with a plus sign or surrounding blanks, then clamped: 0 becomes 1
    // and 301 becomes 300. A negative number, a fraction, letters, a lone sign, blanks, or a value
    // past 64 bits (2^64 here) fall back to 30.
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
        // Finishing under 4s shows the command was stopped, not waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
        // A timed-out command leaves the current output as it was.
        EXPECT_EQ(state.output, "before");
    }
}

// A relative workingDirectory is joined to the vault and created when missing; an absolute one is
// used as it stands.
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
    // Creating a folder under the plain file fails, and the message carries the system's error
    // text and number.
    check(r, {StepStatus::Error, "failed to create working directory: Not a directory (os error 20)"});
    // An existing non-folder is used as it is; the start then fails.
    r = run(make_step("run-shell-command", "", std::nullopt, {{"command", "pwd"}, {"workingDirectory", "plain"}}),
            state);
    check(r, {StepStatus::Error, "failed to run command: Not a directory (os error 20)"});
}

// Every cut of a command's streams shows: output past the cap fails the step,
// and a failing command's text is kept short and marked.
TEST_F(SystemSteps, ShellCutsAreVisible) {
    // A cap of 1000 bytes: output of exactly 1000 bytes passes, 1001 fails the step instead of
    // being cut.
    ShellStepLimits limits;
    limits.max_output = 1000;
    services_.shell = limits;
    RuntimeState state;
    auto step = [](const char* command) { return make_step("run-shell-command", "", std::nullopt, {{"command", command}}); };
    check(run(step("head -c 1000 /dev/zero | tr '\\0' x"), state), {StepStatus::Ok, std::string(1000, 'x')});
    check(run(step("head -c 1001 /dev/zero | tr '\\0' x"), state),
          {StepStatus::Error, "command output is larger than 1000 bytes"});
    // The 2000 bytes of standard error are kept to the cap of 1000 and marked "... (cut)".
    check(run(step("head -c 2000 /dev/zero | tr '\\0' e >&2; exit 1"), state),
          {StepStatus::Error, "command exited with status 1: " + std::string(1000, 'e') + "... (cut)"});
    // With the default limits, failure text is cut at 64 * 1024 = 65536 bytes, so the 70000 bytes
    // here are shortened and marked.
    services_.shell = ShellStepLimits{};
    auto r = run(step("head -c 70000 /dev/zero | tr '\\0' e >&2; exit 2"), state);
    EXPECT_EQ(r.message, "command exited with status 2: " + std::string(64 * 1024, 'e') + "... (cut)");
}

TEST_F(SystemSteps, FileSteps) {
    put(vault_ + "/afile", "x");
    // A FIFO nobody reads; the save case below must fail at once rather than block on it.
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
    // Without a parameter, or with an empty one, save-file writes the current output, and with no
    // output at all it writes an empty file. A blank parameter is written as content. A leading
    // blank keeps a path relative. Parent folders are created; a file in the way and a folder as
    // target fail with the system's error text.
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
        // An empty written_path marks a case whose file content is not checked.
        if (!c.written_path.empty()) {
            EXPECT_EQ(get(c.written_path), c.written);
        }
    }
    // The nested folder made by an earlier case is still there after the later cases ran.
    EXPECT_TRUE(fs::is_directory(vault_ + "/c/d/e"));
}

TEST_F(SystemSteps, ListFolderSortsByBytesAndSetsTheOutput) {
    fs::create_directories(vault_ + "/l/dir");
    // The last name is the single byte 0xFF, which is not valid UTF-8.
    for (const char* name : {"b", ".hidden", "A", "a", "\xC3\xA9", "\xFF"}) put(vault_ + "/l/" + name, "");
    fs::create_symlink("b", vault_ + "/l/link");
    fs::create_directories(vault_ + "/empty");

    RuntimeState state;
    // Entries come sorted by raw bytes: '.' 0x2E, 'A' 0x41, then a, b, d, l, then 0xC3 and 0xFF.
    // The 0xFF name stays last even though it is shown as EF BF BD, so the sort is done before
    // invalid bytes are replaced. The folder and the symlink are listed by bare name, without
    // marks.
    check(run(make_step("list-folder", "l"), state), {StepStatus::Ok, ".hidden\nA\na\nb\ndir\nlink\n\xC3\xA9\n\xEF\xBF\xBD"});
    // Unlike the other file steps, list-folder sets the current output to the listing.
    EXPECT_EQ(state.output, ".hidden\nA\na\nb\ndir\nlink\n\xC3\xA9\n\xEF\xBF\xBD");

    state.output = "before";
    // An empty folder lists as an empty string, not as no output; an absolute path is read as it
    // is.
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
    // open-url passes its value through with blanks kept, or the current output when the value is
    // empty; blank-only text is an error. For send-email, "to" is trimmed. Subject comes from the
    // subject field, or from the value when that field is blank. Body comes from the body field or
    // the parameter, and a blank parameter means no body. Every part is percent-encoded with "@"
    // kept in the address and "," kept between recipients.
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
        // A failing case records no target, so the opener is never reached.
        EXPECT_EQ(opened(), c.opened);
    }
}

TEST_F(SystemSteps, OpenerFailures) {
    // A nonzero status from the opener gives a message with just the quoted target. A missing
    // opener program adds the system's error text.
    opener_.set_status(4);
    EXPECT_EQ(open_with_default_app(services_, "https://x.org").error(), "failed to open 'https://x.org'");
    RuntimeState state;
    check(run(make_step("send-email", "", std::nullopt, {{"to", "a@b.c"}}), state),
          {StepStatus::Error, "failed to open 'mailto:a@b.c'"});

    opener_.set_missing(true);
    EXPECT_EQ(open_with_default_app(services_, "x").error(), "failed to open 'x': No such file or directory (os error 2)");
}

TEST_F(SystemSteps, CopyClipboardGoesThroughTheInstalledClipboard) {
    auto fake = std::make_shared<RecordingClipboard>();
    services_.clipboard = fake;
    RuntimeState state;
    // A blank-only value is copied and returned as an empty string, while other text keeps its
    // blanks, as the trailing blank in "say out " shows.
    check(run(make_step("copy-clipboard", " "), state), {StepStatus::Ok, ""});
    state.output = "out";
    check(run(make_step("copy-clipboard", "say {input} "), state), {StepStatus::Ok, "say out "});
    EXPECT_EQ(fake->copied, (std::vector<std::string>{"", "say out "}));
    // Copying reports the copied text as the step's output but does not change the current output.
    EXPECT_EQ(state.output, "out");

    // The clipboard's failure text is passed through unchanged, by the step and by
    // copy_to_clipboard alike.
    fake->fail = "clipboard unavailable: no X11 display (DISPLAY is not set)";
    check(run(make_step("copy-clipboard", "x"), state),
          {StepStatus::Error, "clipboard unavailable: no X11 display (DISPLAY is not set)"});
    EXPECT_EQ(copy_to_clipboard(services_, "y").error(), fake->fail);
}

// Only a path whose first character is "/" counts as absolute, so a leading blank makes it
// relative; a trailing slash on the vault is not doubled.
TEST(ResolveVaultPath, AbsoluteAsIsRelativeJoined) {
    EXPECT_EQ(resolve_vault_path("/v", "/abs/x"), "/abs/x");
    EXPECT_EQ(resolve_vault_path("/v", "rel/x"), "/v/rel/x");
    EXPECT_EQ(resolve_vault_path("/v/", "rel"), "/v/rel");
    EXPECT_EQ(resolve_vault_path("/v", " /x"), "/v/ /x");
}

// Letters, digits and "-._~" are kept. Every other byte is written as "%" and two uppercase hex
// digits, so é (C3 A9) becomes %C3%A9. The second argument names extra bytes to keep.
TEST(PercentEncode, KeepsUnreservedAndExtras) {
    EXPECT_EQ(percent_encode("aZ09-._~ \n\xC3\xA9@+,"), "aZ09-._~%20%0A%C3%A9%40%2B%2C");
    EXPECT_EQ(percent_encode("a@b+c,d", "@+,"), "a@b+c,d");
}

}  // namespace
}  // namespace tavrin
