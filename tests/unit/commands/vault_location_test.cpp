#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "actions/catalogue.h"
#include "fake_host.h"
#include "vault/store.h"
#include "support/saved_vault.h"
#include "support/tiny_disk.h"

namespace {

using namespace tavrin;
using namespace tavrin::testing;
using nlohmann::json;
namespace fs = std::filesystem;

class VaultLocation : public Commands {
protected:
    void SetUp() override { old_mask_ = umask(022); }
    void TearDown() override { umask(old_mask_); }

    std::size_t changes() {
        std::lock_guard lock(host.mu);
        std::size_t n = 0;
        for (const auto& [name, payload] : host.events) n += name == "vault-changed" && payload == "null";
        return n;
    }
    // Waits for a report of a change, well past the watcher's quiet period.
    bool reported(std::size_t before) {
        for (int i = 0; i < 300 && changes() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return changes() > before;
    }
    Reply choose(const std::string& folder) {
        host.folder_answers.push_back(folder);
        return run("choose_vault_dir");
    }
    mode_t mode_of(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    mode_t old_mask_ = 0;
};

TEST_F(VaultLocation, ChoiceRestartsTheWatcherAndReplacesTheList) {
    TempConfig a, b;
    Shortcut s;
    s.id = "in-b";
    s.name = "In B";
    ASSERT_TRUE(save_list(b.dir, {s}).ok());

    const std::string settings = cfg.dir + "/settings.json";
    ASSERT_TRUE(choose(a.dir).ok);
    EXPECT_EQ(slurp(settings), "{\n  \"vaultDir\": \"" + a.dir + "\"\n}");
    EXPECT_EQ(mode_of(settings), 0644u);
    std::size_t before = changes();
    std::ofstream(a.dir + "/one.tv") << "x";
    EXPECT_TRUE(reported(before));

    // The cache holds the new vault's list; the old vault is no longer watched.
    Reply r = choose(b.dir);
    EXPECT_EQ(r.body, "{\"vaultDir\":\"" + b.dir + "\",\"shortcutsPath\":\"" + b.dir + "/shortcuts.json\"}");
    {
        std::vector<Shortcut> cached = state.cached_shortcuts();
        ASSERT_EQ(cached.size(), 1u);
        EXPECT_EQ(cached[0].id, "in-b");
    }
    // The one real interval here: well past the quiet period, nothing from the old vault.
    before = changes();
    std::ofstream(a.dir + "/two.tv") << "x";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(changes(), before);
    std::ofstream(b.dir + "/three.tv") << "x";
    EXPECT_TRUE(reported(before));

    // Choosing the same folder again rewrites the settings and watches again;
    // an existing settings file keeps its permission bits.
    ::chmod(settings.c_str(), 0600);
    EXPECT_TRUE(choose(b.dir).ok);
    EXPECT_EQ(slurp(settings), "{\n  \"vaultDir\": \"" + b.dir + "\"\n}");
    EXPECT_EQ(mode_of(settings), 0600u);
    before = changes();
    fs::create_directory(b.dir + "/Folder");
    EXPECT_TRUE(reported(before));
}

// The switch takes its place among the calls once a folder is chosen, before
// anything changes; a cancelled choice takes none.
TEST_F(VaultLocation, AChoiceTakesItsTurnBeforeTheSwitch) {
    TempConfig other;
    std::string vault_at_turn;
    bool made_at_turn = true;
    host.on_turn = [&] {
        vault_at_turn = state.vault_dir();
        made_at_turn = fs::exists(other.dir + "/new");
    };
    host.folder_answers.push_back(std::nullopt);
    EXPECT_EQ(run("choose_vault_dir").body, "null");
    EXPECT_EQ(host.turns, 0);
    EXPECT_TRUE(choose(other.dir + "/new").ok);
    EXPECT_EQ(host.turns, 1);
    EXPECT_EQ(vault_at_turn, cfg.dir);
    EXPECT_FALSE(made_at_turn);
}

TEST_F(VaultLocation, WhatAFailedChoiceLeavesBehind) {
    std::ofstream(cfg.dir + "/blocker") << "x";
    const std::string bad_utf8 = cfg.dir + "/caf\xE9";
    struct C {
        std::string name;
        std::optional<std::string> answer;
        std::string reply;
        std::string vault_after;
        bool ok;
    };
    const std::vector<C> cases{
        {"cancelled", std::nullopt, "null", cfg.dir, true},
        {"folder cannot be created", cfg.dir + "/blocker/v", "Not a directory (os error 20)", cfg.dir, false},
        {"path not UTF-8", bad_utf8, "path contains invalid UTF-8 characters", bad_utf8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.folder_answers.push_back(c.answer);
        Reply r = run("choose_vault_dir");
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.body, c.reply);
        EXPECT_EQ(state.vault_dir(), c.vault_after);
        EXPECT_FALSE(fs::exists(cfg.dir + "/settings.json"));
    }
    EXPECT_TRUE(fs::is_directory(bad_utf8));  // created before the switch, kept

    // The switch holds even when the configuration folder cannot be made.
    AppState stuck(cfg.dir + "/blocker/config");
    host.folder_answers.push_back(cfg.dir + "/elsewhere");
    Reply r = call(stuck, host, "choose_vault_dir", json::object());
    EXPECT_EQ(r.body, "Failed to create config directory: Not a directory (os error 20)");
    EXPECT_EQ(stuck.vault_dir(), cfg.dir + "/elsewhere");
    EXPECT_FALSE(stuck.watching());
}

// A linked settings.json is written at its target and the link stays; where
// no target can be written, the answer names it and the switch still holds.
TEST_F(VaultLocation, ChoiceThroughALinkedSettingsFile) {
    TempDir dots;
    TempConfig a;
    const std::string settings = cfg.dir + "/settings.json";
    struct C {
        const char* name;
        std::string target;
        bool exists_before;
        std::string reply;  // empty: success
    };
    const std::vector<C> cases{
        {"valid", dots / "settings.json", true, ""},
        {"dangling, its folder there", dots / "new.json", false, ""},
        {"dangling, no folder", dots / "none/settings.json", false,
         "cannot write " + (dots / "none/settings.json") + ": No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exists_before) std::ofstream(c.target) << R"({"vaultDir": "/old"})";
        fs::create_symlink(c.target, settings);
        Reply r = choose(a.dir);
        EXPECT_EQ(r.ok, c.reply.empty());
        if (!c.reply.empty()) {
            EXPECT_EQ(r.body, c.reply);
        }
        EXPECT_EQ(state.vault_dir(), a.dir);
        EXPECT_TRUE(fs::is_symlink(settings));
        if (c.reply.empty()) {
            EXPECT_EQ(slurp(c.target), "{\n  \"vaultDir\": \"" + a.dir + "\"\n}");
            EXPECT_EQ(AppState(cfg.dir, action_title).vault_dir(), a.dir);
        } else {
            EXPECT_FALSE(fs::exists(c.target));
        }
        fs::remove(settings);
        state.set_vault_dir(cfg.dir);
    }
}

TEST_F(VaultLocation, ExportDialogAndWrittenFile) {
    ok("save_shortcut", {{"shortcut", shortcut("a", "A", "Work", json::array({step("s", "text", "v")}))}});
    const std::string out = cfg.dir + "/export.json";
    host.save_answers.push_back(out);
    EXPECT_EQ(run("export_vault").body, json(out).dump());
    ASSERT_EQ(host.save_dialogs.size(), 1u);
    EXPECT_FALSE(host.save_dialogs[0].start_dir);
    EXPECT_TRUE(host.save_dialogs[0].filter_patterns.empty());
    EXPECT_EQ(mode_of(out), 0644u);
    auto back = shortcuts_from_json(slurp(out));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, load_vault(cfg.dir, action_title));  // every key, category and step ids included
}

// The export is written beside the chosen file and renamed over it: on a full
// disk the earlier export stays whole, and the error names the file.
TEST_F(VaultLocation, AnExportOntoAFullDiskKeepsTheEarlierExport) {
    TinyDisk disk(64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    const std::string out = disk.path() + "/export.json";
    ok("save_shortcut", {{"shortcut", shortcut("a", "A", "Work", json::array({step("s", "text", "v")}))}});
    host.save_answers.push_back(out);
    ASSERT_EQ(run("export_vault").body, json(out).dump());
    const std::string earlier = slurp(out);
    ok("save_shortcut",
       {{"shortcut", shortcut("b", "B", "Work", json::array({step("s", "text", std::string(200 * 1024, 'x'))}))}});
    host.save_answers.push_back(out);
    EXPECT_EQ(run("export_vault").body, "failed to write " + out + ": No space left on device (os error 28)");
    EXPECT_TRUE(slurp(out) == earlier) << "the earlier export changed";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(disk.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"export.json"});
}

}  // namespace
