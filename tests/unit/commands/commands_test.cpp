/*
 * Drives the command layer end to end through the Commands fixture. Each test sends named commands
 * with JSON arguments and checks the reply body, which is either the JSON result text or an error
 * message, and often the files the vault and config folder hold afterwards. Covered are shortcut
 * save, delete and listing, whole and single-step runs with a carried runtime state, vault folder
 * commands, the secure-variable file, vault info, export and choosing another vault. Several tests
 * start threads with std::async and hold the fake host's sleep or the vault's save lock to show
 * which commands wait for which.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

#include "actions/catalogue.h"
#include "core/fs.h"
#include "vault/save_lock.h"
#include "vault/store.h"
#include "support/saved_vault.h"
#include "fake_host.h"
#include "vault/lock_waiters.h"
#include "support/lock_holder.h"

namespace {

using namespace tavrin;
using namespace tavrin::testing;
using nlohmann::json;
namespace fs = std::filesystem;

// Saving with an id already in the list replaces that record, and actionsCount is the step count.
// Listed steps get ids step-1, step-2 and so on by position.
TEST_F(Commands, SaveReplacesFirstMatchAndCountsSteps) {
    EXPECT_EQ(run("get_shortcuts").body, "[]");
    json steps = json::array({step("x", "text", "a"), step("y", "text", "b"), step("z", "comment", "")});
    EXPECT_EQ(run("save_shortcut", {{"shortcut", shortcut("sc-1", "Daily", "Work", steps)}}).body, "null");
    json list = ok("get_shortcuts");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["actionsCount"], 3);
    EXPECT_EQ(list[0]["category"], "Work");
    EXPECT_EQ(list[0]["steps"][1]["id"], "step-2");  // stored files keep no step ids
    EXPECT_EQ(run("save_shortcut", {{"shortcut", shortcut("sc-3", "Second \"one\"", "Home", steps)}}).body, "null");
    // The get_shortcuts reply must equal serialize_shortcuts over the state's cached list, with
    // the quotes in a name escaped the same way.
    EXPECT_EQ(run("get_shortcuts").body,
              state.with_shortcuts([](const std::vector<Shortcut>& all, const std::string&) {
                  return serialize_shortcuts(all);
              }));
    EXPECT_EQ(run("delete_shortcut", {{"id", "sc-3"}}).body, "null");

    EXPECT_EQ(run("save_shortcut", {{"shortcut", shortcut("sc-1", "Renamed", "Work", json::array())}}).body, "null");
    list = ok("get_shortcuts");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "Renamed");
    EXPECT_EQ(list[0]["actionsCount"], 0);

    // A category containing a slash is rejected by the folder name check. Deleting an unknown id
    // still answers null.
    EXPECT_EQ(run("save_shortcut", {{"shortcut", shortcut("sc-2", "Bad", "a/b", json::array())}}).body,
              "invalid folder name 'a/b'");
    EXPECT_EQ(run("delete_shortcut", {{"id", "missing"}}).body, "null");
    EXPECT_EQ(run("delete_shortcut", {{"id", "sc-1"}}).body, "null");
    EXPECT_EQ(run("get_shortcuts").body, "[]");
}

TEST_F(Commands, RunCommands) {
    // Two steps share the id 's', yet run commands address steps only as step-N, so 's' is not
    // found. Runs look shortcuts up by id, not by name, so 'Greet' is not found either.
    json steps = json::array({step("s", "text", "hello"), step("s", "text", "{input}!"), step("c", "comment", "")});
    ok("save_shortcut", {{"shortcut", shortcut("sc-1", "Greet", "", steps)}});

    EXPECT_EQ(run("run_shortcut_by_id", {{"id", "Greet"}}).body, "shortcut 'Greet' not found");
    EXPECT_EQ(run("run_shortcut_step_by_id", {{"id", "sc-1"}, {"stepId", "s"}}).body, "step 's' not found");

    // In a full run the second text step fills {input} from the first step's output, giving
    // 'hello!'. The comment step yields null output and message.
    json all = ok("run_shortcut_by_id", {{"id", "sc-1"}});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1]["output"], "hello!");
    EXPECT_EQ(nlohmann::ordered_json::parse(run("run_shortcut_by_id", {{"id", "sc-1"}}).body)[2].dump(), R"({"stepId":"step-3","type":"comment","status":"ok","output":null,"message":null})");

    json one = ok("run_shortcut_step_by_id", {{"id", "sc-1"}, {"stepId", "step-2"}});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["output"], "!");  // alone: no earlier output

    // The runtime state's output feeds {input}. The secureVariables field sent in is not echoed,
    // and the returned state records the new output under the step id.
    Reply r = run("run_shortcut_step_with_state",
                  {{"id", "sc-1"}, {"stepId", "step-2"}, {"runtimeState", {{"output", "hi"}, {"secureVariables", 1}}}});
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.body,
              R"({"result":{"stepId":"step-2","type":"text","status":"ok","output":"hi!","message":null},)"
              R"("state":{"variables":{},"stepOutputs":{"step-2":"hi!"},"output":"hi!","stopped":false}})");

    // With stopped set, the step is skipped with the message 'shortcut stopped' and the state
    // comes back as sent.
    json stopped = {{"variables", {{"a", "1"}}}, {"stepOutputs", json::object()}, {"output", nullptr}, {"stopped", true}};
    r = run("run_shortcut_step_with_state", {{"id", "sc-1"}, {"stepId", "step-1"}, {"runtimeState", stopped}});
    EXPECT_EQ(r.body, R"({"result":{"stepId":"step-1","type":"text","status":"skipped","output":null,"message":"shortcut stopped"},)"
                      R"("state":{"variables":{"a":"1"},"stepOutputs":{},"output":null,"stopped":true}})");
    // A stopped state does not hide a missing step.
    EXPECT_EQ(run("run_shortcut_step_with_state", {{"id", "sc-1"}, {"stepId", "x"}, {"runtimeState", stopped}}).body,
              "step 'x' not found");
}

// The run holds the cache lock while its wait step sleeps (held by the test).
TEST_F(Commands, ASlowRunDelaysListCommandsButNotFolderCommands) {
    // A wait step of 0.6 seconds. The fake host records the duration it is asked for, and hold
    // keeps the sleep blocked until let_go.
    ok("save_shortcut", {{"shortcut", shortcut("slow", "Slow", "", json::array({step("w", "wait", "0.6")}))}});
    host.sleeps->hold();
    auto running = std::async(std::launch::async, [&] { return run("run_shortcut_by_id", {{"id", "slow"}}); });
    // Waits until the run is inside its sleep, so the commands below start while the run holds the
    // cache lock.
    EXPECT_TRUE(host.sleeps->wait_until_begun(1));
    auto folders = std::async(std::launch::async, [&] { return run("list_folders").ok && run("get_vault_info").ok; });
    auto listing = std::async(std::launch::async, [&] { return run("get_shortcuts"); });
    // Bounds that only end a broken run: the folder commands answer during the
    // sleep, the listing cannot answer before it ends.
    EXPECT_EQ(folders.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The 100 ms bound is short on purpose: the listing must still be blocked, so a timeout is the
    // expected result here.
    EXPECT_EQ(listing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    host.sleeps->let_go();
    EXPECT_TRUE(folders.get());
    EXPECT_TRUE(running.get().ok);
    EXPECT_TRUE(listing.get().ok);
    // The sleep was asked for once, with the step's value in seconds.
    EXPECT_EQ(host.sleeps->asked(), std::vector<double>{0.6});
}

TEST_F(Commands, FolderCommands) {
    // Names are trimmed, creating a folder that already exists succeeds, and the reply is the
    // folder list.
    EXPECT_EQ(ok("create_vault_folder", {{"name", "  Work  "}}), json::array({"Work"}));
    EXPECT_EQ(ok("create_vault_folder", {{"name", "Work"}}), json::array({"Work"}));
    fs::create_directory(cfg.dir + "/.hidden");
    fs::create_directory(cfg.dir + "/b");
    std::ofstream(cfg.dir + "/file.txt") << "x";
    // Dot-folders and plain files are left out of the listing.
    EXPECT_EQ(ok("list_folders"), json::array({"Work", "b"}));

    struct C {
        std::string command;
        json args;
        std::string error;
    };
    // Error cases: a blank name; a leading dot after trimming; a backslash; an existing file; a
    // rename onto a name that trims to an existing folder; an unknown folder; an empty old name;
    // the default folder with padding; and a case-different spelling, which is not found.
    for (const auto& c : std::vector<C>{
             {"create_vault_folder", {{"name", "   "}}, "folder name is empty"},
             {"create_vault_folder", {{"name", " .x"}}, "invalid folder name ' .x'"},
             {"create_vault_folder", {{"name", "a\\b"}}, "invalid folder name 'a\\b'"},
             {"create_vault_folder", {{"name", "file.txt"}}, "failed to create folder: File exists (os error 17)"},
             {"rename_vault_folder", {{"oldName", "Work"}, {"newName", " Work"}}, "folder ' Work' already exists"},
             {"rename_vault_folder", {{"oldName", "nope"}, {"newName", "x"}}, "folder 'nope' not found"},
             {"rename_vault_folder", {{"oldName", ""}, {"newName", "/"}}, "folder name is empty"},
             {"delete_vault_folder", {{"name", " Starter Shortcuts "}}, "cannot delete the default folder 'Starter Shortcuts'"},
             {"delete_vault_folder", {{"name", "starter shortcuts"}}, "folder 'starter shortcuts' not found"},
         }) {
        Reply r = run(c.command, c.args);
        EXPECT_FALSE(r.ok) << c.args.dump();
        EXPECT_EQ(r.body, c.error);
    }
    ok("save_shortcut", {{"shortcut", shortcut("w1", "In Work", "Work", json::array())}});
    // The old name is trimmed too, and the rename carries the folder's shortcuts with it, so their
    // category follows.
    EXPECT_EQ(ok("rename_vault_folder", {{"oldName", " Work"}, {"newName", "Jobs"}}), json::array({"Jobs", "b"}));
    json list = ok("get_shortcuts");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["category"], "Jobs");
    // Deleting a folder removes the shortcuts in it.
    EXPECT_EQ(ok("delete_vault_folder", {{"name", "Jobs"}}), json::array({"b"}));
    EXPECT_EQ(run("get_shortcuts").body, "[]");
}

// A folder rename or delete waits while a save holds the vault's save lock, in
// this process or another one, so that no save writes the folder back.
TEST_F(Commands, FolderChangesWaitForTheSaveLock) {
    // Each command runs twice: once with the lock held by another thread of this process, and once
    // with it held by another process.
    struct C {
        const char* command;
        json args;
        bool other_process;
    };
    for (const auto& c : std::vector<C>{{"rename_vault_folder", {{"oldName", "Work"}, {"newName", "Jobs 1"}}, false},
                                        {"rename_vault_folder", {{"oldName", "Work"}, {"newName", "Jobs 2"}}, true},
                                        {"delete_vault_folder", {{"name", "Work"}}, false},
                                        {"delete_vault_folder", {{"name", "Work"}}, true}}) {
        SCOPED_TRACE(std::string(c.command) + (c.other_process ? " (other process)" : " (other thread)"));
        // Re-saved on each pass, because the previous pass renamed or removed Work.
        ok("save_shortcut", {{"shortcut", shortcut("w1", "In Work", "Work", json::array())}});
        std::future<Reply> changing;
        {
            // Both holders live in this block, and leaving it releases whichever lock was taken,
            // which lets the waiting command go on.
            std::optional<VaultSaveLock> here;
            std::optional<tavrin::testing::HeldByAnotherProcess> there;
            if (c.other_process) {
                there.emplace(cfg.dir);
                ASSERT_TRUE(there->held);
            } else {
                here.emplace(cfg.dir);
            }
            changing = std::async(std::launch::async, [&] { return run(c.command, c.args); });
            // The command must be waiting on the lock file before the folder is checked, so the
            // file still being there proves the command had not gone ahead.
            ASSERT_TRUE(wait_for_lock_waiter(cfg.dir + "/.tavrin.lock"));
            EXPECT_TRUE(fs::exists(cfg.dir + "/Work/in-work.tv"));
        }
        EXPECT_TRUE(changing.get().ok);
        EXPECT_FALSE(fs::exists(cfg.dir + "/Work"));
    }
    // Only the renames leave folders behind; both deletes removed their re-created Work.
    EXPECT_EQ(ok("list_folders"), json::array({"Jobs 1", "Jobs 2"}));
}

// Where the vault's save lock cannot be taken, a folder's rename or delete
// answers the lock's error before it looks at the folder. A missing vault holds
// nothing to guard: it is not made, and the answers are as before.
TEST_F(Commands, FolderChangesFailWhereTheVaultCannotBeLocked) {
    // The lock file is replaced first by a directory, then by a FIFO, and neither can be locked.
    // The error ends with the system's message and number.
    fs::create_directory(cfg.dir + "/Work");
    const std::string lock_file = cfg.dir + "/.tavrin.lock";
    fs::remove(lock_file);
    struct Lock {
        const char* name;
        void (*make)(const std::string&);
        const char* reason;
    };
    for (const Lock& lock :
         {Lock{"folder", [](const std::string& f) { fs::create_directory(f); }, "Is a directory (os error 21)"},
          Lock{"FIFO", [](const std::string& f) { ::mkfifo(f.c_str(), 0666); }, "Invalid argument (os error 22)"}}) {
        SCOPED_TRACE(lock.name);
        lock.make(lock_file);
        for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
                 {"rename_vault_folder", {{"oldName", "Work"}, {"newName", "Jobs"}}},
                 {"rename_vault_folder", {{"oldName", "nope"}, {"newName", "Jobs"}}},
                 {"delete_vault_folder", {{"name", "Work"}}}}) {
            // The lock error comes back even for an unknown folder, so the folder is never looked
            // at.
            EXPECT_EQ(run(command, args).body, "failed to lock " + lock_file + ": " + lock.reason) << args.dump();
        }
        // The failed changes left Work where it was.
        EXPECT_EQ(ok("list_folders"), json::array({"Work"}));
        fs::remove(lock_file);
    }
    // A state on a vault folder that does not exist answers the usual not-found errors and does
    // not create that folder.
    AppState missing(cfg.dir + "/missing");
    EXPECT_EQ(call(missing, host, "rename_vault_folder", {{"oldName", "Work"}, {"newName", "Jobs"}}).body,
              "folder 'Work' not found");
    EXPECT_EQ(call(missing, host, "delete_vault_folder", {{"name", "Work"}}).body, "folder 'Work' not found");
    EXPECT_FALSE(fs::exists(cfg.dir + "/missing"));
}

TEST_F(Commands, SecureVariablesMergeAndMask) {
    // umask 022 is set so the 0600 mode checked below comes from the save itself, not from the
    // process mask. The old mask is restored at the end.
    mode_t old_mask = umask(022);
    std::string secrets = cfg.dir + "/secrets.json";
    EXPECT_TRUE(write_file(secrets, R"({"B":"old-b","C":"old-c"})", 0644));
    // Listing masks every value with the same eight stars, in key order.
    EXPECT_EQ(run("get_secure_variables").body,
              R"([{"name":"B","maskedValue":"********"},{"name":"C","maskedValue":"********"}])");

    struct C {
        json rows;
        std::string error;
    };
    // Each batch fails as a whole: one blank name rejects the good row with it. Names are trimmed
    // before the check, and inner spaces, a no-break space or braces make a name invalid.
    for (const auto& c : std::vector<C>{{json::parse(R"([{"name":"ok","value":"1"},{"name":"  ","value":"x"}])"),
                                         "secure variable name is empty"},
                                        {json::parse(R"([{"name":" a b ","value":"x"}])"), "invalid secure variable name 'a b'"},
                                        {json::parse(R"([{"name":"a\u00a0b","value":"x"}])"), "invalid secure variable name 'a\u00a0b'"},
                                        {json::parse(R"([{"name":"{a}","value":"x"}])"), "invalid secure variable name '{a}'"}}) {
        EXPECT_EQ(run("save_secure_variables", {{"variables", c.rows}}).body, c.error);
    }
    EXPECT_EQ(slurp(secrets), R"({"B":"old-b","C":"old-c"})");  // untouched by failed saves

    // Saving merges into the stored file. Names are trimmed but values are kept as typed. An empty
    // value keeps the stored one, as for B, and D's later empty row keeps the value typed in its
    // earlier row. An empty value for an unknown name adds nothing (E), and C, which the batch
    // does not name, is dropped.
    json rows = json::parse(R"([{"name":" A ","value":" new "},{"name":"B","value":""},
                               {"name":"D","value":"typed"},{"name":"D","value":""},{"name":"E","value":""}])");
    EXPECT_EQ(run("save_secure_variables", {{"variables", rows}}).body,
              R"([{"name":"A","maskedValue":"********"},{"name":"B","maskedValue":"********"},{"name":"D","maskedValue":"********"}])");
    EXPECT_EQ(slurp(secrets), "{\n  \"A\": \" new \",\n  \"B\": \"old-b\",\n  \"D\": \"typed\"\n}");
    struct stat st;
    ASSERT_EQ(stat(secrets.c_str(), &st), 0);
    // The file ends up owner-only, whatever mode it had before.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Written through a temporary file that is renamed over, none left behind.
    for (const auto& e : fs::directory_iterator(cfg.dir))
        EXPECT_EQ(e.path().filename(), "secrets.json");
    // An empty batch writes an empty object, dropping every stored key.
    EXPECT_EQ(run("save_secure_variables", {{"variables", json::array()}}).body, "[]");
    EXPECT_EQ(slurp(secrets), "{}");
    umask(old_mask);
}

TEST_F(Commands, VaultInfoAndExport) {
    // The shortcuts path shows the per-folder file layout rather than one file.
    EXPECT_EQ(run("get_vault_info").body,
              "{\"vaultDir\":\"" + cfg.dir + "\",\"shortcutsPath\":\"" + cfg.dir + "/<Folder>/<shortcut>.tv\"}");

    // With no queued answer the fake save dialog cancels, and the reply is null.
    EXPECT_EQ(run("export_vault").body, "null");  // cancelled
    ASSERT_EQ(host.save_dialogs.size(), 1u);
    EXPECT_EQ(host.save_dialogs[0].title, "Export Tavrin vault");
    EXPECT_EQ(host.save_dialogs[0].file_name, "tavrin-shortcuts.json");

    std::string out = cfg.dir + "/out.json";
    host.save_answers.push_back(out);
    // The reply is the chosen path as a JSON string, and an empty vault exports as '[]'.
    EXPECT_EQ(run("export_vault").body, json(out).dump());
    EXPECT_EQ(slurp(out), "[]");

    ok("save_shortcut", {{"shortcut", shortcut("a", "A", "Work", json::array({step("s", "text", "v")}))}});
    host.save_answers.push_back(out);
    ok("export_vault");
    // The export reads back with shortcuts_from_json, carries positional step ids, and is indented
    // by two spaces.
    auto back = shortcuts_from_json(slurp(out));
    ASSERT_TRUE(back.ok()) << back.error();
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0].steps[0].id, "step-1");
    EXPECT_EQ(slurp(out).substr(0, 10), "[\n  {\n    ");

    // A path inside a missing folder fails, with the path and the system error named.
    host.save_answers.push_back(cfg.dir + "/missing/out.json");
    EXPECT_EQ(run("export_vault").body,
              "failed to write " + cfg.dir + "/missing/out.json: No such file or directory (os error 2)");
}

}  // namespace

namespace {

TEST_F(Commands, ChooseVaultDir) {
    // Cancelling writes no settings file.
    EXPECT_EQ(run("choose_vault_dir").body, "null");  // cancelled
    ASSERT_EQ(host.folder_titles.size(), 1u);
    EXPECT_EQ(host.folder_titles[0], "Choose Tavrin vault");
    EXPECT_FALSE(fs::exists(cfg.dir + "/settings.json"));

    std::string vault = cfg.dir + "/new/vault";
    host.folder_answers.push_back(vault);
    Reply r = run("choose_vault_dir");
    // The reply right after the choice names shortcuts.json, while get_vault_info for the same
    // vault gives the per-folder pattern. Missing parent folders are created, and the choice is
    // saved to settings.json.
    EXPECT_EQ(r.body, "{\"vaultDir\":\"" + vault + "\",\"shortcutsPath\":\"" + vault + "/shortcuts.json\"}");
    EXPECT_EQ(slurp(cfg.dir + "/settings.json"), "{\n  \"vaultDir\": \"" + vault + "\"\n}");
    EXPECT_TRUE(fs::is_directory(vault));
    EXPECT_EQ(state.vault_dir(), vault);
    EXPECT_EQ(ok("get_vault_info")["shortcutsPath"], vault + "/<Folder>/<shortcut>.tv");

    // The next start uses the same vault.
    AppState again(cfg.dir);
    // A new AppState on the same config folder reads the saved choice.
    EXPECT_EQ(again.vault_dir(), vault);

    std::ofstream(cfg.dir + "/blocker") << "x";
    host.folder_answers.push_back(cfg.dir + "/blocker/sub");
    // A path under a plain file fails with the system error alone, and the current vault stays as
    // it was.
    EXPECT_EQ(run("choose_vault_dir").body, "Not a directory (os error 20)");
    EXPECT_EQ(state.vault_dir(), vault);
}

}  // namespace

namespace {

// The ids of a list in its order, used to compare vault contents.
std::vector<std::string> ids(const std::vector<Shortcut>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
}

// Polls pred every 10 ms until it holds or the limit passes; false means it never held within the
// limit.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A reload that stops at its first untitled step until the test opens the gate.
struct TitleGate {
    std::mutex mu;
    std::condition_variable cv;
    // entered is set once a reload reaches the gate, and open lets it continue. Both are read and
    // written under mu.
    bool entered = false, open = false;
};
// Shared by title_behind_gate and the test that opens it.
TitleGate g_title_gate;

// Title lookup for AppState. It marks itself entered, blocks until the gate is open, and then
// answers as action_title does.
std::string title_behind_gate(std::string_view type) {
    std::unique_lock lock(g_title_gate.mu);
    g_title_gate.entered = true;
    g_title_gate.cv.wait(lock, [] { return g_title_gate.open; });
    return action_title(type);
}

// The vault switches while a save is between its reload and its write: the
// save must not write the old vault's list over the new vault.
TEST_F(Commands, ASaveKeepsToTheVaultItReloaded) {
    // A second vault holding one shortcut, 'keep', which the gated save must not overwrite.
    TempConfig other;
    Shortcut keep;
    keep.id = "keep";
    keep.name = "Keep";
    ASSERT_TRUE(save_list(other.dir, {keep}).ok());
    // The old vault's one step has no title, so its reload asks for one, and
    // waits at the gate until the vault has been switched.
    std::ofstream(cfg.dir + "/old.tv") << "id: old\nname: Old\nsteps:\n- type: text\n";
    // This state asks title_behind_gate for titles, so its load of the untitled step stops at the
    // gate.
    AppState gated{cfg.dir, title_behind_gate};
    const auto open_gate = [] {
        std::lock_guard lock(g_title_gate.mu);
        g_title_gate.open = true;
        g_title_gate.cv.notify_all();
    };

    auto saving = std::async(std::launch::async, [&] {
        return call(gated, host, "save_shortcut", {{"shortcut", shortcut("new", "New", "", json::array())}});
    });
    // Once entered is set, the save is parked in the middle of its reload.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(g_title_gate.mu);
        return g_title_gate.entered;
    }));
    host.folder_answers.push_back(other.dir);
    auto choosing =
        std::async(std::launch::async, [&] { return call(gated, host, "choose_vault_dir", json::object()); });
    // The vault switch completes while the save is still parked, since the switch does not wait on
    // the gate.
    EXPECT_TRUE(eventually([&] { return gated.vault_dir() == other.dir; }));
    open_gate();
    EXPECT_EQ(saving.get().body, "null");
    EXPECT_TRUE(choosing.get().ok);
    EXPECT_EQ(ids(load_vault(other.dir, action_title)), std::vector<std::string>{"keep"});
    // The save landed in the vault it had reloaded, beside the old file, and the new vault still
    // holds only 'keep'.
    EXPECT_EQ(ids(load_vault(cfg.dir, action_title)), (std::vector<std::string>{"new", "old"}));
}

TEST_F(Commands, SharedIdsAndFileMoves) {
    ok("save_shortcut", {{"shortcut", shortcut("dup", "First", "A", json::array())}});
    // The file name comes from the shortcut name: 'First' in folder A gives first.tv.
    const std::string file = cfg.dir + "/A/first.tv";
    ASSERT_TRUE(fs::exists(file));
    fs::create_directory(cfg.dir + "/B");
    // The copy in B carries the same id, so the vault now holds two records with it.
    fs::copy_file(file, cfg.dir + "/B/copy.tv");

    // Only the first record with the id is replaced; a new name keeps the file name.
    ok("save_shortcut", {{"shortcut", shortcut("dup", "Renamed", "A", json::array())}});
    json list = ok("get_shortcuts");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "Renamed");
    EXPECT_EQ(list[1]["name"], "First");
    EXPECT_EQ(list[1]["category"], "B");
    // The file keeps its old name after the rename.
    EXPECT_TRUE(fs::exists(file));

    // Deleting the id removes every record that carries it.
    ok("delete_shortcut", {{"id", "dup"}});
    EXPECT_EQ(run("get_shortcuts").body, "[]");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(cfg.dir + "/B/copy.tv"));

    // A changed category moves the file.
    ok("save_shortcut", {{"shortcut", shortcut("m", "Mover", "A", json::array())}});
    // The padded category is trimmed to 'C', and the file moves from A to C.
    ok("save_shortcut", {{"shortcut", shortcut("m", "Mover", " C ", json::array())}});
    EXPECT_FALSE(fs::exists(cfg.dir + "/A/mover.tv"));
    EXPECT_TRUE(fs::exists(cfg.dir + "/C/mover.tv"));
}

TEST_F(Commands, RunStepWithStateCases) {
    json steps = json::array({step("a", "text", "hello"), step("b", "comment", "note"), step("c", "set-variable", "v")});
    // The third step sets the variable v from {input}.
    steps[2]["parameter"] = "{input}";
    ok("save_shortcut", {{"shortcut", shortcut("sc", "S", "", steps)}});

    struct C {
        std::string name;
        std::string step_id;
        json state;
        std::string reply;
    };
    // Cases: a fresh state. A step with no output, which leaves stepOutputs and output as sent.
    // The state as a four-element array of variables, step outputs, output and stopped flag. A
    // stopped flag of the wrong type, which fails argument parsing. A missing shortcut, reported
    // before the stop flag is looked at.
    const std::vector<C> cases{
        {"fresh state", "step-1", json::object(),
         R"({"result":{"stepId":"step-1","type":"text","status":"ok","output":"hello","message":null},)"
         R"("state":{"variables":{},"stepOutputs":{"step-1":"hello"},"output":"hello","stopped":false}})"},
        {"no output keeps the outputs sent", "step-2", json{{"stepOutputs", {{"x", "1"}}}, {"output", "o"}},
         R"({"result":{"stepId":"step-2","type":"comment","status":"ok","output":null,"message":null},)"
         R"("state":{"variables":{},"stepOutputs":{"x":"1"},"output":"o","stopped":false}})"},
        {"positional form", "step-3", json::parse(R"([{"w":"2"},{},"in",false])"),
         R"({"result":{"stepId":"step-3","type":"set-variable","status":"ok","output":"in","message":null},)"
         R"("state":{"variables":{"v":"in","w":"2"},"stepOutputs":{"step-3":"in"},"output":"in","stopped":false}})"},
        {"stopped flag of the wrong kind", "step-1", json{{"stopped", "yes"}},
         "invalid args `runtimeState` for command `run_shortcut_step_with_state`: invalid type: string \"yes\", "
         "expected a boolean"},
        {"missing shortcut before the stop flag", "step-1", json{{"stopped", true}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty expected reply marks the case that uses an unknown shortcut id.
        std::string id = c.reply.empty() ? "nope" : "sc";
        Reply r = run("run_shortcut_step_with_state", {{"id", id}, {"stepId", c.step_id}, {"runtimeState", c.state}});
        EXPECT_EQ(r.body, c.reply.empty() ? "shortcut 'nope' not found" : c.reply);
    }
}

// Secrets are read afresh for every run and never come back in a reply.
TEST_F(Commands, SecureVariablesReachRunsButNeverReplies) {
    // Only the step's message is checked: first that it reports the variable missing, then that it
    // no longer does and never contains the value.
    json params{{"apiKeyVariable", "K"}, {"endpoint", "http://127.0.0.1:1/v1/responses"}};
    ok("save_shortcut", {{"shortcut", shortcut("ai", "AI", "", json::array({step("s", "openai-response", "hi", params)}))}});
    auto message = [&] {
        json r = ok("run_shortcut_step_by_id", {{"id", "ai"}, {"stepId", "step-1"}});
        return r.is_array() && !r.empty() ? r[0]["message"].get<std::string>() : std::string();
    };
    EXPECT_EQ(message(), "secure variable 'K' is missing; add it in Settings");

    // Saved after the shortcut, yet the next run sees it, since secrets are read for each run.
    ok("save_secure_variables", {{"variables", json::array({{{"name", "K"}, {"value", "sk-live-7f3e9"}}})}});
    std::string after = message();
    EXPECT_NE(after, "secure variable 'K' is missing; add it in Settings");
    EXPECT_EQ(after.find("sk-live-7f3e9"), std::string::npos) << after;
    // Neither listing echoes the value.
    for (const char* cmd : {"get_secure_variables", "get_shortcuts"})
        EXPECT_EQ(run(cmd).body.find("sk-live"), std::string::npos) << cmd;
    Reply stepped = run("run_shortcut_step_with_state", {{"id", "ai"}, {"stepId", "step-1"}, {"runtimeState", json::object()}});
    EXPECT_EQ(stepped.body.find("sk-live"), std::string::npos) << stepped.body;
    // The returned state carries no secureVariables field.
    EXPECT_EQ(stepped.body.find("secureVariables"), std::string::npos) << stepped.body;
}

TEST_F(Commands, SavesWaitingOnARunAllLand) {
    // The run holds its lock during the held sleep, so the four saves started meanwhile queue
    // behind it.
    ok("save_shortcut", {{"shortcut", shortcut("slow", "Slow", "", json::array({step("w", "wait", "0.4")}))}});
    host.sleeps->hold();
    auto running = std::async(std::launch::async, [&] { return run("run_shortcut_by_id", {{"id", "slow"}}); });
    EXPECT_TRUE(host.sleeps->wait_until_begun(1));
    std::vector<std::future<Reply>> saves;
    for (int i = 0; i < 4; ++i)
        saves.push_back(std::async(std::launch::async, [&, i] {
            return run("save_shortcut", {{"shortcut", shortcut("s" + std::to_string(i), "N" + std::to_string(i), "", json::array())}});
        }));
    // The last save must still be waiting after 100 ms.
    EXPECT_EQ(saves.back().wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    host.sleeps->let_go();
    // Every queued save lands once the run ends: four new records plus the slow one make five.
    for (auto& f : saves) EXPECT_EQ(f.get().body, "null");
    EXPECT_TRUE(running.get().ok);
    json list = ok("get_shortcuts");
    EXPECT_EQ(list.size(), 5u);

    // One after the other, the later save is the one that stays.
    ok("save_shortcut", {{"shortcut", shortcut("s0", "Later", "", json::array())}});
    ok("save_shortcut", {{"shortcut", shortcut("s0", "Latest", "", json::array())}});
    for (const auto& s : ok("get_shortcuts"))
        if (s["id"] == "s0") {
            EXPECT_EQ(s["name"], "Latest");
        }
}

}  // namespace

namespace {

// Whole runs through the real engine: shell steps in the vault folder, nested
// shortcuts looked up in the list this call loaded, the stop flag.
TEST_F(Commands, RunsThroughTheEngine) {
    // Inner is stored in folder Other, and outer's run-shortcut step still finds it by name.
    ok("save_shortcut", {{"shortcut", shortcut("inner", "Inner", "Other", json::array({step("i", "text", "in")}))}});
    ok("save_shortcut",
       {{"shortcut", shortcut("outer", "Outer", "",
                              json::array({step("a", "run-shell-command", "pwd"), step("b", "run-shortcut", "Inner"),
                                           step("c", "stop-shortcut", ""), step("d", "text", "late")}))}});
    // The shell step's output must be the vault folder, compared as paths. The stop step makes the
    // later text step skipped.
    json results = ok("run_shortcut_by_id", {{"id", "outer"}});
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0]["status"], "ok");
    EXPECT_EQ(fs::path(results[0]["output"].get<std::string>()), fs::path(cfg.dir));
    EXPECT_EQ(results[1]["output"], "ran sub-shortcut 'Inner'");
    EXPECT_EQ(results[3]["status"], "skipped");

    // Run alone with a fresh state, the stop step sets stopped in the returned state.
    Reply r = run("run_shortcut_step_with_state", {{"id", "outer"}, {"stepId", "step-3"}, {"runtimeState", json::object()}});
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(json::parse(r.body)["state"]["stopped"], true);
}

}  // namespace

namespace {

// Another process (the MCP server) saving the same vault holds the vault's save
// lock; a save or delete here waits for it instead of interleaving.
TEST_F(Commands, SavesWaitForTheVaultSaveLock) {
    // Each pass holds the vault's save lock in this thread and starts the command on another,
    // which must then wait.
    ok("save_shortcut", {{"shortcut", shortcut("a", "A", "", json::array())}});
    for (auto [command, args] : std::vector<std::pair<std::string, json>>{
             {"save_shortcut", {{"shortcut", shortcut("b", "B", "", json::array())}}}, {"delete_shortcut", {{"id", "a"}}}}) {
        SCOPED_TRACE(command);
        auto held = std::make_unique<VaultSaveLock>(cfg.dir);
        // command and args are copied into the lambda, so the thread does not refer to the loop's
        // variables.
        auto saving = std::async(std::launch::async, [&, command = command, args = args] { return run(command, args); });
        // No answer within 200 ms shows the command is waiting on the lock.
        EXPECT_EQ(saving.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        held.reset();
        EXPECT_EQ(saving.get().body, "null");
    }
    // b was saved and a deleted, each after the lock was let go.
    EXPECT_EQ(ids(load_vault(cfg.dir, action_title)), std::vector<std::string>{"b"});
}

}  // namespace

namespace {

TEST_F(Commands, SecureVariableFileFailures) {
    const json rows = json::array({{{"name", "K"}, {"value", "v"}}});
    std::ofstream(cfg.dir + "/plain") << "x";
    // A config folder under a plain file cannot be created, so the save fails with that system
    // error.
    AppState stuck(cfg.dir + "/plain/config");
    EXPECT_EQ(call(stuck, host, "save_secure_variables", {{"variables", rows}}).body,
              "Failed to create config directory: Not a directory (os error 20)");

    // An unusable stored file counts as empty; one that cannot be read is
    // never replaced.
    for (const char* text : {"", "[]", R"({"K":1})", R"({"K":"v"} x)"}) {
        // Empty text, an array, a non-text value and trailing characters each list as empty.
        std::ofstream(cfg.dir + "/secrets.json") << text;
        EXPECT_EQ(run("get_secure_variables").body, "[]") << text;
    }
    fs::remove(cfg.dir + "/secrets.json");
    // A directory at secrets.json makes the save fail as not a regular file.
    fs::create_directory(cfg.dir + "/secrets.json");
    Reply r = run("save_secure_variables", {{"variables", rows}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "failed to save secure variables: cannot read " + cfg.dir + "/secrets.json: not a regular file");
}

// A FIFO at secrets.json, or a link to one, is never waited on: listing and
// runs take it as empty, and a save is refused.
TEST_F(Commands, ASecretsFileThatIsNotARegularFileAnswersAtOnce) {
    const std::string secrets = cfg.dir + "/secrets.json";
    const json params{{"apiKeyVariable", "K"}, {"endpoint", "http://127.0.0.1:1/v1/responses"}};
    ok("save_shortcut",
       {{"shortcut", shortcut("ai", "AI", "", json::array({step("s", "openai-response", "hi", params)}))}});
    const std::string missing = "secure variable 'K' is missing; add it in Settings";
    const json step_1{{"id", "ai"}, {"stepId", "step-1"}};
    // A real FIFO for the symlink case to point at.
    ASSERT_EQ(::mkfifo((cfg.dir + "/fifo").c_str(), 0600), 0);
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "link to a FIFO" : "FIFO");
        if (link)
            fs::create_symlink(cfg.dir + "/fifo", secrets);
        else
            ASSERT_EQ(::mkfifo(secrets.c_str(), 0600), 0);
        // Neither kind blocks: listing answers at once with nothing, and the save is refused.
        EXPECT_EQ(run("get_secure_variables").body, "[]");
        Reply r = run("save_secure_variables", {{"variables", json::array({{{"name", "K"}, {"value", "v"}}})}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.body, "failed to save secure variables: cannot read " + secrets + ": not a regular file");
        // All three run commands see the variable as missing.
        EXPECT_EQ(ok("run_shortcut_by_id", {{"id", "ai"}})[0]["message"], missing);
        EXPECT_EQ(ok("run_shortcut_step_by_id", step_1)[0]["message"], missing);
        json with_state = step_1;
        with_state["runtimeState"] = json::object();
        EXPECT_EQ(ok("run_shortcut_step_with_state", with_state)["result"]["message"], missing);
        // The FIFO or the link is still there, of the same kind as before.
        EXPECT_EQ(fs::symlink_status(secrets).type(), link ? fs::file_type::symlink : fs::file_type::fifo);
        fs::remove(secrets);
    }
}

// A linked secrets.json is read and written at its target; the link stays.
TEST_F(Commands, SecureVariablesThroughALink) {
    // secrets.json is a link into another folder, and its target starts at mode 0644.
    TempDir dots;
    const std::string secrets = cfg.dir + "/secrets.json";
    ASSERT_TRUE(write_file(dots / "secrets.json", R"({"OLD":"o","GONE":"g"})", 0644));
    fs::create_symlink(dots / "secrets.json", secrets);
    EXPECT_EQ(run("get_secure_variables").body,
              R"([{"name":"GONE","maskedValue":"********"},{"name":"OLD","maskedValue":"********"}])");
    const json rows = json::array({{{"name", "OLD"}, {"value", ""}}, {{"name", "NEW"}, {"value", "n"}}});
    // The save writes the target and keeps the link, and the target becomes owner read and write
    // only. OLD keeps its stored value and GONE is dropped.
    EXPECT_TRUE(run("save_secure_variables", {{"variables", rows}}).ok);
    EXPECT_TRUE(fs::is_symlink(secrets));
    EXPECT_EQ(slurp(dots / "secrets.json"), "{\n  \"NEW\": \"n\",\n  \"OLD\": \"o\"\n}");
    EXPECT_EQ(fs::status(secrets).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A dangling link: the target is created where its folder is, else the
    // save is refused naming it.
    fs::remove(dots / "secrets.json");
    // With the target removed the link dangles, and the save creates the target in its existing
    // folder.
    EXPECT_TRUE(run("save_secure_variables", {{"variables", rows}}).ok);
    EXPECT_EQ(slurp(dots / "secrets.json"), "{\n  \"NEW\": \"n\"\n}");
    fs::remove(secrets);
    fs::create_symlink(dots / "none/secrets.json", secrets);
    // A dangling link into a missing folder is refused, naming the target path, and no folder is
    // created.
    EXPECT_EQ(run("save_secure_variables", {{"variables", rows}}).body,
              "failed to save secure variables: cannot write " + (dots / "none/secrets.json") +
                  ": No such file or directory (os error 2)");
    EXPECT_TRUE(fs::is_symlink(secrets));
    EXPECT_FALSE(fs::exists(dots / "none"));
}

// A secrets.json that cannot be read still lists and runs as empty, but a save
// (adding a variable, or dropping one, as the settings dialog does) would write
// over the keys it holds: the save is refused and the file keeps its bytes.
TEST_F(Commands, SavesLeaveAnUnreadableSecretsFileAsItIs) {
    const std::string secrets = cfg.dir + "/secrets.json";
    struct C {
        const char* text;
        const char* why;
    };
    // Each file holds keys but cannot be read as a flat object of texts. The reasons the refusal
    // names are a trailing comma, a top-level array, a byte that is not valid UTF-8, a number
    // value and trailing text.
    const std::vector<C> cases{
        {"{\n  \"OPENAI_KEY\": \"sk-1\",\n  \"OTHER_KEY\": \"sk-2\",\n}", "trailing comma at line 4 column 1"},
        {R"(["OPENAI_KEY", "sk-1"])", "not a JSON object"},
        {"{\"OPENAI_KEY\": \"sk-\xff" "1\", \"OTHER_KEY\": \"sk-2\"}", "invalid unicode code point at line 1 column 20"},
        {R"({"OPENAI_KEY": "sk-1", "PORT": 8080})", "the value of 'PORT' is not a text"},
        {R"({"OPENAI_KEY": "sk-1"} and more)", "trailing characters at line 1 column 24"},
    };
    const json add = json::array({{{"name", "OPENAI_KEY"}, {"value", ""}}, {{"name", "NEW"}, {"value", "n"}}});
    const json drop = json::array({{{"name", "OPENAI_KEY"}, {"value", ""}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(write_file(secrets, c.text, 0600));
        EXPECT_EQ(run("get_secure_variables").body, "[]");
        // Both a batch that adds a key and one that would drop the keys it does not name are
        // refused, and the file keeps its bytes.
        for (const json& rows : {add, drop}) {
            Reply r = run("save_secure_variables", {{"variables", rows}});
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.body, "failed to save secure variables: cannot read " + secrets + ": " + c.why);
            EXPECT_EQ(slurp(secrets), c.text);
        }
    }
    // Nothing to lose: a missing file, or one of white space only, is written.
    for (bool missing : {true, false}) {
        if (missing) fs::remove(secrets);
        else ASSERT_TRUE(write_file(secrets, " \n", 0600));
        EXPECT_TRUE(run("save_secure_variables", {{"variables", add}}).ok);
        EXPECT_EQ(slurp(secrets), "{\n  \"NEW\": \"n\"\n}");
    }
}

}  // namespace
