// Saves on real FUSE mounts. bindfs refuses the renameat2 flags with EINVAL,
// and with --chmod-deny every chmod (EPERM); exfat-fuse refuses the flags and
// second links, and answers chmod with 0 while every file keeps mode 0777.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "status_text.h"
#include "support/bindfs_mount.h"
#include "support/exfat_mount.h"
#include "support/files.h"
#include "support/saved_vault.h"
#include "support/temp_dir.h"
#include "vault/app_state.h"
#include "vault/config_files.h"
#include "vault/guarded_file.h"

namespace {

using namespace tavrin;
using tavrin::testing::bare_shortcut;
using tavrin::testing::BindfsMount;
using tavrin::testing::error_text;
using tavrin::testing::ExfatMount;
using tavrin::testing::get;
using tavrin::testing::names_below;
using tavrin::testing::put;
using tavrin::testing::save_list;
using tavrin::testing::TempDir;
namespace fs = std::filesystem;

Shortcut sc(const std::string& id, const std::string& name) { return bare_shortcut(id, name, "Cat"); }

TEST(OnAFuseMount, EditsSaveWithoutModesAndKilledSavesLeftoversBecomeVisible) {
    TempDir backing, mount_point;
    BindfsMount fuse(backing.path(), mount_point.path(), {"--chmod-deny"});
    if (!fuse.mounted()) GTEST_SKIP() << fuse.why_not();
    const std::string v = mount_point.path();
    ASSERT_EQ(error_text(save_list(v, {sc("a", "A"), sc("b", "B")})), std::nullopt);
    // What killed saves left: another program's file is made visible by the
    // next save (a new file's), a save's own pair goes.
    put(v + "/Cat/" + hidden_name(5, HiddenKind::parked), "theirs 5");
    put(v + "/Cat/" + hidden_name(6, HiddenKind::own), "own 6");
    fs::create_hard_link(v + "/Cat/" + hidden_name(6, HiddenKind::own),
                         v + "/Cat/" + hidden_name(6, HiddenKind::parked));
    EXPECT_EQ(error_text(save_list(v, {sc("a", "A"), sc("b", "B"), sc("c", "C")})), std::nullopt);
    EXPECT_EQ(get(v + "/Cat/recovered.tv"), "theirs 5");
    // An edit of a file that cannot take the old file's mode, and a delete.
    const std::string deleted = "b";
    EXPECT_EQ(error_text(save_list(v, {sc("a", "A2"), sc("c", "C")}, &deleted)), std::nullopt);
    EXPECT_NE(get(v + "/Cat/a.tv").find("name: A2"), std::string::npos);
    EXPECT_EQ(names_below(backing.path()),
              (std::vector<std::string>{"Cat/", "Cat/a.tv", "Cat/c.tv", "Cat/recovered.tv"}));
}

// The folder and a bindfs mount of it, a saver on each: their save locks do
// not exclude each other there, so each one's sweep runs while the other's
// writes are in flight. Each saver creates, renames and deletes shortcuts of
// its own category; none of its saves may fail, and nothing may be made
// visible that neither wrote.
TEST(OnAFuseMount, SaversOnTwoMountPathsOfOneFolderLeaveEachOthersWritesAlone) {
    TempDir folder, mount_point;
    BindfsMount fuse(folder.path(), mount_point.path(), {});
    if (!fuse.mounted()) GTEST_SKIP() << fuse.why_not();
    constexpr int kRounds = 90;  // 30 shortcuts each made, renamed and deleted
    std::atomic<bool> go{false};
    auto saver = [&](const std::string& vault, const std::string& category, std::vector<std::string>& faults) {
        while (!go.load()) std::this_thread::yield();
        AppState state(vault);
        for (int i = 0; i < kRounds; ++i) {
            const std::string id = category + std::to_string(i / 3);
            const std::string deleted = id;
            const Status saved = state.edit_shortcuts(
                [&](std::vector<Shortcut>& list) {
                    auto mine = std::find_if(list.begin(), list.end(), [&](const Shortcut& s) { return s.id == id; });
                    if (i % 3 == 0)
                        list.push_back(bare_shortcut(id, "same", category));
                    else if (mine != list.end() && i % 3 == 1)
                        mine->name = "renamed";
                    else if (mine != list.end())
                        list.erase(mine);
                    return true;
                },
                i % 3 == 2 ? &deleted : nullptr);
            if (!saved) faults.push_back(saved.error());
        }
    };
    std::vector<std::string> on_folder, on_mount;
    std::thread a(saver, folder.path(), "A", std::ref(on_folder));
    std::thread b(saver, mount_point.path(), "B", std::ref(on_mount));
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(on_folder, std::vector<std::string>{});
    EXPECT_EQ(on_mount, std::vector<std::string>{});
    EXPECT_EQ(names_below(folder.path()), (std::vector<std::string>{"A/", "B/"}));
}

// A secret is never written where it would not be owner-only: the save fails
// naming the file and why, and leaves no file, new or hidden.
TEST(OnAFuseMount, SecretsFailNamingTheFileWhereTheyWouldNotBeOwnerOnly) {
    TempDir backing, mount_point, images;
    struct Mounted {
        const char* name;
        std::string why;
        bool mounted;
        std::string why_not;
    };
    std::vector<Mounted> tried;
    {
        BindfsMount fuse(backing.path(), mount_point.path(), {"--chmod-deny"});
        tried.push_back(
            {"bindfs --chmod-deny", ": Operation not permitted (os error 1)", fuse.mounted(), fuse.why_not()});
        if (fuse.mounted()) {
            const std::string config = mount_point.path();
            EXPECT_EQ(error_text(write_secure_variables(config, {{"K", "v"}})),
                      "failed to save secure variables: cannot write " + config +
                          "/secrets.json: the file system there cannot make it owner-only" + tried.back().why);
            EXPECT_EQ(error_text(write_vault_setting(config, "/v")), std::nullopt);
            EXPECT_EQ(names_below(backing.path()), std::vector<std::string>{"settings.json"});
        }
    }
    {
        ExfatMount fuse(images / "exfat.img", mount_point.path());
        tried.push_back({"exfat-fuse", " (it would have mode 0777)", fuse.mounted(), fuse.why_not()});
        if (fuse.mounted()) {
            const std::string config = mount_point.path();
            EXPECT_EQ(error_text(write_secure_variables(config, {{"K", "v"}})),
                      "failed to save secure variables: cannot write " + config +
                          "/secrets.json: the file system there cannot make it owner-only" + tried.back().why);
            EXPECT_EQ(names_below(config), std::vector<std::string>{});
            // Shortcut files there: made, rewritten and removed all the same.
            const std::string deleted = "b";
            ASSERT_EQ(error_text(save_list(config, {sc("a", "A"), sc("b", "B")})), std::nullopt);
            EXPECT_EQ(error_text(save_list(config, {sc("a", "A2")}, &deleted)), std::nullopt);
            EXPECT_NE(get(config + "/Cat/a.tv").find("name: A2"), std::string::npos);
            EXPECT_EQ(names_below(config), (std::vector<std::string>{"Cat/", "Cat/a.tv"}));
        }
    }
    std::string skipped;
    for (const auto& t : tried)
        if (!t.mounted) skipped += std::string(skipped.empty() ? "" : "; ") + t.name + ": " + t.why_not;
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
