/*
 * Tests AppState, which takes its vault folder from a configuration folder's settings.json and
 * caches the vault's shortcut list. Parameterised cases fix which settings texts name a vault and
 * which fall back to the configuration folder itself. Other tests write vaults through save_list,
 * then expect each with_shortcuts read to reload the current vault, and edit_shortcuts to save and
 * keep its edited list cached even when the save fails. switch_vault is expected to write
 * settings.json, load the new list and start a watcher whose events an Events sink records. The
 * last tests fix what a failed switch leaves behind and how a switch waits on a reader that holds
 * the list.
 */
#include "vault/app_state.h"
#include "vault/store.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "actions/catalogue.h"
#include "support/files.h"
#include "support/saved_vault.h"
#include "support/temp_dir.h"

namespace {

using namespace tavrin;
using tavrin::testing::exists;
using tavrin::testing::get;
using tavrin::testing::put;
using tavrin::testing::save_list;
using tavrin::testing::TempDir;

// One settings.json text and the vault AppState must take from it; `name` becomes the suffix of
// the generated test's name.
struct SettingsCase {
    const char* name;
    std::string text;
    std::string vault;  // "" means: falls back to the configuration folder
};

class VaultSettingsFile : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(VaultSettingsFile, ChoosesTheVault) {
    TempDir config;
    put(config / "settings.json", GetParam().text);
    AppState state(config.path());
    // Whatever vault is chosen, the configuration folder stays the given one, and a freshly built
    // state has no cached list and no watcher.
    EXPECT_EQ(state.config_dir(), config.path());
    EXPECT_EQ(state.vault_dir(), GetParam().vault.empty() ? config.path() : GetParam().vault);
    EXPECT_TRUE(state.cached_shortcuts().empty());
    EXPECT_FALSE(state.watching());
}

// Only one JSON value names the vault: an object with a single string vaultDir, or an array of one
// string. Keys are case-sensitive ("VaultDir": 5 is ignored) and blanks in the path are kept. A
// repeated key, trailing text, a byte order mark, invalid UTF-8, an empty path or one holding NUL
// all fall back.
INSTANTIATE_TEST_SUITE_P(
    Texts, VaultSettingsFile,
    ::testing::Values(
        SettingsCase{"Object", R"({"vaultDir": "/v/x"})", "/v/x"},
        SettingsCase{"ObjectWithOtherKeys", R"({"a": [1, {"b": null}], "vaultDir": "/v/x", "VaultDir": 5})", "/v/x"},
        SettingsCase{"OneElementArray", "\n [\"/v/y\"] \r\n\t", "/v/y"},
        SettingsCase{"BlanksKept", R"({"vaultDir": "  /v/z "})", "  /v/z "},
        SettingsCase{"RelativePath", R"({"vaultDir": "rel/dir"})", "rel/dir"},
        SettingsCase{"EscapedText", R"({"vaultDir": "/v/\u00e9\/q"})", "/v/\xC3\xA9/q"},
        SettingsCase{"Null", R"({"vaultDir": null})", ""},
        SettingsCase{"Number", R"({"vaultDir": 5})", ""},
        SettingsCase{"Missing", R"({"other": "/v"})", ""},
        SettingsCase{"Twice", R"({"vaultDir": "/a", "vaultDir": "/b"})", ""},
        SettingsCase{"TrailingText", R"({"vaultDir": "/a"} x)", ""},
        SettingsCase{"TwoObjects", R"({"vaultDir": "/a"}{})", ""},
        SettingsCase{"EmptyArray", "[]", ""},
        SettingsCase{"TwoElementArray", R"(["/a", "/b"])", ""},
        SettingsCase{"BareString", R"("/a")", ""},
        SettingsCase{"Malformed", R"({"vaultDir": "/a",})", ""},
        SettingsCase{"NotUtf8", "{\"vaultDir\": \"/a\xFF\"}", ""},
        SettingsCase{"ByteOrderMark", "\xEF\xBB\xBF{\"vaultDir\": \"/a\"}", ""},
        SettingsCase{"EmptyFile", "", ""},
        SettingsCase{"EmptyPath", R"({"vaultDir": ""})", ""},
        SettingsCase{"PathWithNul", R"({"vaultDir": "/a\u0000b"})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A settings.json that is missing or is not a readable regular file leaves the vault at the
// configuration folder.
TEST(AppStateSettings, NoOrUnreadableFileUsesTheConfigurationFolder) {
    TempDir config;
    EXPECT_EQ(std::make_unique<AppState>(config.path())->vault_dir(), config.path());
    std::filesystem::create_directory(config / "settings.json");  // a folder cannot be read
    EXPECT_EQ(std::make_unique<AppState>(config.path())->vault_dir(), config.path());
    EXPECT_FALSE(std::filesystem::exists(config / "missing"));
    // Neither a FIFO nor a link to one is waited on.
    std::filesystem::remove(config / "settings.json");
    // A FIFO with no writer would block a plain open for reading, so this returning at all shows
    // the state did not wait on it.
    ASSERT_EQ(::mkfifo((config / "settings.json").c_str(), 0600), 0);
    EXPECT_EQ(std::make_unique<AppState>(config.path())->vault_dir(), config.path());
    std::filesystem::rename(config / "settings.json", config / "fifo");
    // The link's target is relative, so it resolves to the renamed FIFO in the same folder.
    std::filesystem::create_symlink("fifo", config / "settings.json");
    EXPECT_EQ(std::make_unique<AppState>(config.path())->vault_dir(), config.path());
}

TEST(AppStateSettings, VaultDirFollowsTheLatestAssignment) {
    TempDir config;
    AppState state(config.path());
    state.set_vault_dir("/elsewhere");
    EXPECT_EQ(state.vault_dir(), "/elsewhere");
}

// A shortcut whose id doubles as its name, in no category unless one is given.
Shortcut named(const std::string& id, const std::string& category = "") {
    Shortcut s;
    s.id = id;
    s.name = id;
    s.category = category;
    return s;
}

std::vector<std::string> ids(const std::vector<Shortcut>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
}

// The ids as with_shortcuts sees them, which the tests below expect to come from a fresh load of
// the current vault.
std::vector<std::string> listed(AppState& state) {
    return state.with_shortcuts([](const std::vector<Shortcut>& list, const std::string&) { return ids(list); });
}

// Records what a watcher or a switch reports.
struct Events {
    // Guards `names`, since the watcher's events may arrive on another thread while the test
    // thread counts them.
    std::mutex mu;
    std::vector<std::string> names;
    VaultEventSink sink() {
        // Keeps each event's name and drops its second argument.
        return [this](std::string_view name, std::string_view) {
            std::lock_guard lock(mu);
            names.emplace_back(name);
        };
    }
    std::size_t count(std::string_view name) {
        std::lock_guard lock(mu);
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
    }
};

template <class Pred>
bool eventually(Pred pred) {
    // Polls up to 300 times, 10 ms apart (about 3 s), then checks once more so the answer reflects
    // the final state.
    for (int i = 0; i < 300 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
}

TEST(AppStateShortcuts, EveryReadReloadsTheCurrentVault) {
    TempDir config, other;
    ASSERT_TRUE(save_list(config.path(), {named("a")}));
    ASSERT_TRUE(save_list(other.path(), {named("b")}));
    AppState state(config.path());

    std::string seen_vault;
    // with_shortcuts passes the list and the vault path to its function and returns what that
    // function returns, here the list's size of 1.
    EXPECT_EQ(state.with_shortcuts([&](const std::vector<Shortcut>& list, const std::string& vault) {
        seen_vault = vault;
        return list.size();
    }), 1u);
    EXPECT_EQ(seen_vault, config.path());
    // The read also refreshes the cache that cached_shortcuts returns.
    EXPECT_EQ(ids(state.cached_shortcuts()), std::vector<std::string>{"a"});

    // A file written behind the state's back is seen by the next read.
    ASSERT_TRUE(save_list(config.path(), {named("a"), named("c")}));
    EXPECT_EQ(listed(state), (std::vector<std::string>{"a", "c"}));

    // After set_vault_dir the next read loads the other vault and replaces the cache with its
    // list.
    state.set_vault_dir(other.path());
    EXPECT_EQ(listed(state), std::vector<std::string>{"b"});
    EXPECT_EQ(ids(state.cached_shortcuts()), std::vector<std::string>{"b"});
}

TEST(AppStateShortcuts, EditsAreSavedAndStayCached) {
    TempDir config;
    ASSERT_TRUE(save_list(config.path(), {named("a"), named("b")}));
    AppState state(config.path());
    const std::string b = "b";
    ASSERT_TRUE(state.edit_shortcuts([](std::vector<Shortcut>& list) { list.push_back(named("c", "Work")); return true; }));
    auto drop_b = [&](std::vector<Shortcut>& list) { std::erase_if(list, [&](const Shortcut& s) { return s.id == b; }); return true; };
    // The second edit erases b and passes b's id as the deleted one.
    ASSERT_TRUE(state.edit_shortcuts(drop_b, &b));
    // load_vault reads the folder itself, so this checks the disk rather than the cache.
    EXPECT_EQ(ids(load_vault(config.path(), action_title)), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(ids(state.cached_shortcuts()), (std::vector<std::string>{"a", "c"}));
}

TEST(AppStateShortcuts, AFailedSaveLeavesTheEditedListCached) {
    TempDir config;
    ASSERT_TRUE(save_list(config.path(), {named("a")}));
    // A plain file stands where the folder for category Blocked would be made, so saving b must
    // fail.
    put(config / "Blocked", "a file where the category folder would go");
    AppState state(config.path());

    Status st = state.edit_shortcuts([](std::vector<Shortcut>& list) { list.push_back(named("b", "Blocked")); return true; });
    ASSERT_FALSE(st);
    // The save's own text, unchanged.
    EXPECT_EQ(st.error(), save_list(config.path(), {named("a"), named("b", "Blocked")}).error());
    // The failed save still leaves the edited list a, b in the cache while the disk keeps only a.
    EXPECT_EQ(ids(state.cached_shortcuts()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ids(load_vault(config.path(), action_title)), std::vector<std::string>{"a"});
    // The next read replaces it with what the vault holds.
    EXPECT_EQ(listed(state), std::vector<std::string>{"a"});
}

TEST(AppStateVault, SwitchThenList) {
    TempDir config, other;
    ASSERT_TRUE(save_list(config.path(), {named("a")}));
    const std::string target = other / "vault";
    ASSERT_TRUE(save_list(target, {named("b")}));
    AppState state(config.path());
    EXPECT_EQ(listed(state), std::vector<std::string>{"a"});

    Events events;
    // The switch loads the target's list, writes settings.json and starts a watcher that reports
    // into `events`.
    ASSERT_TRUE(state.switch_vault(target, events.sink()));
    EXPECT_EQ(state.vault_dir(), target);
    EXPECT_EQ(ids(state.cached_shortcuts()), std::vector<std::string>{"b"});  // loaded by the switch itself
    EXPECT_TRUE(state.watching());
    // settings.json holds an object with two-space indent whose only key is vaultDir, set to the
    // target path.
    EXPECT_EQ(get(config / "settings.json"), "{\n  \"vaultDir\": \"" + target + "\"\n}");
    // A fresh AppState reads that file back to the same vault.
    EXPECT_EQ(AppState(config.path()).vault_dir(), target);

    std::string seen_vault;
    state.with_shortcuts([&](const std::vector<Shortcut>&, const std::string& vault) { return seen_vault = vault; });
    EXPECT_EQ(seen_vault, target);
    ASSERT_TRUE(state.edit_shortcuts([](std::vector<Shortcut>& list) { list.push_back(named("c")); return true; }));
    EXPECT_EQ(ids(load_vault(target, action_title)), (std::vector<std::string>{"b", "c"}));
    // Edits after the switch go only to the new vault; the old one keeps a.
    EXPECT_EQ(ids(load_vault(config.path(), action_title)), std::vector<std::string>{"a"});

    // The watcher follows: a change in the new vault is reported.
    put(target + "/x.tv", "x");
    EXPECT_TRUE(eventually([&] { return events.count("vault-changed") > 0; }));
}

TEST(AppStateVault, WhatAFailedSwitchLeavesBehind) {
    TempDir tmp;
    put(tmp / "file", "x");
    struct Case {
        const char* name;
        std::string config, folder, error, vault_after;
    };
    const std::string start = tmp / "start";
    // Each case gives a configuration folder, a target, the exact error text and the vault path
    // left afterwards. A target below a plain file fails with the path unchanged. A configuration
    // folder below a plain file, or a target that is not UTF-8, fails after the path has already
    // moved to the target.
    const std::vector<Case> cases{
        {"folder cannot be created", tmp / "config", tmp / "file/v", "Not a directory (os error 20)", start},
        {"config folder cannot be created", tmp / "file/config", tmp / "v1",
         "Failed to create config directory: Not a directory (os error 20)", tmp / "v1"},
        {"path not UTF-8", tmp / "config", tmp / "caf\xE9", "path contains invalid UTF-8 characters", tmp / "caf\xE9"},
    };
    ASSERT_TRUE(save_list(start, {named("a")}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state(c.config);
        state.set_vault_dir(start);
        ASSERT_EQ(listed(state), std::vector<std::string>{"a"});
        Events events;
        Status st = state.switch_vault(c.folder, events.sink());
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error(), c.error);
        EXPECT_EQ(state.vault_dir(), c.vault_after);
        // In every case the cache keeps a, no watcher runs and no settings.json is written.
        EXPECT_EQ(ids(state.cached_shortcuts()), std::vector<std::string>{"a"});
        EXPECT_FALSE(state.watching());
        EXPECT_FALSE(exists(c.config + "/settings.json"));
    }
}

// A reader holds the list for as long as its function runs (a shortcut run):
// a switch meanwhile changes the path at once and waits only to replace the list.
TEST(AppStateVault, ASwitchWaitsForTheListOnlyToReplaceIt) {
    TempDir config, other;
    ASSERT_TRUE(save_list(config.path(), {named("a")}));
    ASSERT_TRUE(save_list(other.path(), {named("b")}));
    AppState state(config.path());
    Events events;
    std::future<Status> switching;
    std::vector<std::string> during = state.with_shortcuts([&](const std::vector<Shortcut>& list,
                                                               const std::string&) {
        // The switch runs on another thread while this reader is still inside with_shortcuts.
        switching = std::async(std::launch::async, [&] { return state.switch_vault(other.path(), events.sink()); });
        EXPECT_TRUE(eventually([&] { return state.vault_dir() == other.path(); }));
        EXPECT_TRUE(eventually([&] { return exists(config / "settings.json"); }));
        // Still unfinished after 200 ms, the switch is blocked on the held list, not done.
        EXPECT_EQ(switching.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        return ids(list);
    });
    // The reader saw the old vault's list throughout, even after the path had changed.
    EXPECT_EQ(during, std::vector<std::string>{"a"});
    // Once the reader returns, the switch finishes: it replaces the cache with b and starts
    // watching.
    EXPECT_TRUE(switching.get());
    EXPECT_EQ(ids(state.cached_shortcuts()), std::vector<std::string>{"b"});
    EXPECT_TRUE(state.watching());
}

TEST(AppStateWatcher, RestartWatchesTheCurrentVaultOrWarns) {
    TempDir config;
    put(config / "file", "x");
    AppState state(config.path());
    Events events;
    // A path naming a plain file cannot be watched, so the restart leaves no watcher and reports
    // exactly one console-log event.
    state.set_vault_dir(config / "file");
    state.restart_watcher(events.sink());
    EXPECT_FALSE(state.watching());
    EXPECT_EQ(events.count("console-log"), 1u);

    // A vault folder that does not exist is created by the restart and then watched.
    state.set_vault_dir(config / "missing");
    state.restart_watcher(events.sink());
    EXPECT_TRUE(state.watching());
    EXPECT_TRUE(std::filesystem::is_directory(config / "missing"));
    // A new file in the created folder must produce a vault-changed event within the poll window.
    put(config / "missing/x.tv", "x");
    EXPECT_TRUE(eventually([&] { return events.count("vault-changed") > 0; }));
}

}  // namespace
