/*
 * Tests the commands that reach the desktop: open_external and open_vault_location pass their text
 * to a recording opener, and copy_to_clipboard passes its text to a clipboard service. Each case
 * sets how the opener will behave, runs the command through the fixture's call, and compares the
 * reply and the opened texts. A reply counts as ok only when its body is "null". The last test
 * runs in a forked child with the display variables removed, so it can build the clipboard module.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/clipboard.h"
#include "fake_host.h"
#include "support/fake_opener.h"
#include "support/recording_clipboard.h"

namespace {

using namespace tavrin;
using namespace tavrin::testing;
using nlohmann::json;
namespace fs = std::filesystem;

// Openers go through a recording opener.
class DesktopCommands : public Commands {
protected:
    std::vector<std::string> opened() const { return opener_.opened(); }

    // Base-class members are built before this one, so host.services already exists when the
    // opener is constructed from it.
    FakeOpener opener_{host.services};
};

TEST_F(DesktopCommands, OpenersHandTheTextToXdgOpen) {
    struct C {
        std::string name;
        std::string command;
        json args;
        const char* status;  // the opener's exit status, or nullptr
        // When true the opener program is absent, and the reply carries the operating system's
        // error text instead of an exit status.
        bool no_opener;
        std::string reply;
        std::vector<std::string> opened;
    };
    // A folder name with a space, under a parent that does not exist yet, so open_vault_location
    // has to create it before opening.
    const std::string missing_vault = cfg.dir + "/not yet/vault";
    const std::vector<C> cases{
        {"link as sent", "open_external", {{"url", " https://x.org/a b?q=1 "}, {"other", 1}}, nullptr, false, "null",
         {" https://x.org/a b?q=1 "}},
        {"no shell involved", "open_external", {{"url", "$(touch pwned); `id`"}}, nullptr, false, "null",
         {"$(touch pwned); `id`"}},
        {"opener fails", "open_external", {{"url", "bogus:thing"}}, "4", false, "failed to open 'bogus:thing'",
         {"bogus:thing"}},
        {"no opener", "open_external", {{"url", "x"}}, nullptr, true,
         "failed to open 'x': No such file or directory (os error 2)", {}},
        {"vault folder created, then opened", "open_vault_location", json::object(), nullptr, false, "null",
         {missing_vault}},
        {"vault opener fails", "open_vault_location", json::object(), "2", false,
         "failed to open '" + missing_vault + "'", {missing_vault}},
    };
    // Set once before the loop: the first vault case creates the folder, and the second finds it
    // already there.
    state.set_vault_dir(missing_vault);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null status means exit 0. For example, "4" becomes 4, which turns the bogus:thing case
        // into "failed to open 'bogus:thing'".
        opener_.set_status(c.status ? std::atoi(c.status) : 0);
        opener_.set_missing(c.no_opener);
        Reply r = run(c.command, c.args);
        EXPECT_EQ(r.ok, c.reply == "null");
        EXPECT_EQ(r.body, c.reply);
        EXPECT_EQ(opened(), c.opened);
    }
    EXPECT_TRUE(fs::is_directory(missing_vault));
    // Had the url gone through a shell, the command substitution would have created this file.
    EXPECT_FALSE(fs::exists(cfg.dir + "/pwned"));

    // A vault path that names a file cannot be opened as a folder.
    std::ofstream(cfg.dir + "/plain") << "x";
    state.set_vault_dir(cfg.dir + "/plain");
    // Creating the folder fails because a regular file already holds the path, so the opener is
    // never reached.
    EXPECT_EQ(run("open_vault_location").body, "File exists (os error 17)");
    EXPECT_TRUE(opened().empty());
}

TEST_F(DesktopCommands, CopyGoesThroughTheClipboard) {
    auto fake = std::make_shared<RecordingClipboard>();
    host.services.clipboard = fake;
    // The extra url key is ignored, and the text is copied exactly as sent, with its spaces and
    // newline.
    EXPECT_EQ(run("copy_to_clipboard", {{"text", " two\nlines "}, {"url", "ignored"}}).body, "null");
    // From here on the fake clipboard fails, and its message becomes the reply body unchanged.
    fake->fail = "failed to copy to clipboard: refused";
    Reply r = run("copy_to_clipboard", {{"text", ""}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "failed to copy to clipboard: refused");
    // The failing copy is still recorded, and an empty text is accepted as input.
    EXPECT_EQ(fake->copied, (std::vector<std::string>{" two\nlines ", ""}));
}

TEST_F(DesktopCommands, CopyWithoutADisplayFailsCleanly) {
    GTEST_FLAG_SET(death_test_style, "fast");  // GTK starts in the child only
    // rfind with position 0 tests for a prefix. _Exit ends the child without running destructors
    // or atexit handlers, and only its exit code reaches the parent.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            host.services.clipboard = make_module_clipboard();
            Reply r = run("copy_to_clipboard", {{"text", "x"}});
            std::_Exit(!r.ok && r.body.rfind("clipboard unavailable: ", 0) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
