// Saves on a real FUSE mount (bindfs): the renameat2 flags are refused there
// with EINVAL, and with --chmod-deny so is every chmod (EPERM).
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "status_text.h"
#include "support/bindfs_mount.h"
#include "support/files.h"
#include "support/saved_vault.h"
#include "support/temp_dir.h"
#include "vault/app_state.h"
#include "vault/guarded_file.h"

namespace {

using namespace tavrin;
using tavrin::testing::bare_shortcut;
using tavrin::testing::BindfsMount;
using tavrin::testing::error_text;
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

}  // namespace
