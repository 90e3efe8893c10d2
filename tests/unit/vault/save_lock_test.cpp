#include "actions/catalogue.h"
#include "vault/save_lock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "status_text.h"

#include "vault/store.h"
#include "support/files.h"
#include "support/saved_vault.h"
#include "lock_waiters.h"
#include "support/temp_dir.h"

namespace {

using namespace tavrin;
using tavrin::testing::error_text;
using tavrin::testing::put;
using tavrin::testing::save_list;
using tavrin::testing::TempDir;
using tavrin::testing::wait_for_lock_waiter;

TEST(VaultSaveLock, ExcludesASecondHolderUntilReleased) {
    TempDir v;
    std::atomic<bool> second_held{false};
    std::thread other;
    {
        VaultSaveLock first(v.path());
        other = std::thread([&] {
            VaultSaveLock second(v.path());  // its own open file: flock excludes it
            second_held = true;
        });
        EXPECT_TRUE(wait_for_lock_waiter(v / ".tavrin.lock"));
        EXPECT_FALSE(second_held);
    }
    other.join();
    EXPECT_TRUE(second_held);
}

TEST(VaultSaveLock, LockFileIsNotAShortcutAndSurvivesSaves) {
    TempDir v;
    VaultSaveLock lock(v.path());
    Shortcut s{"a", "A", "", "", 0, std::nullopt, "Work", {}};
    ASSERT_EQ(error_text(save_list(v.path(), {s})), std::nullopt);
    ASSERT_EQ(error_text(save_list(v.path(), {})), std::nullopt);
    EXPECT_TRUE(load_vault(v.path(), action_title).empty());
    EXPECT_TRUE(tavrin::testing::exists(v / ".tavrin.lock"));
}

// The lock file needs the vault folder: a first save into a new vault is made
// and locked like any other. A holder on the same thread does not wait for itself.
TEST(VaultSaveLock, MissingVaultIsCreatedAndOneThreadDoesNotWaitForItself) {
    TempDir v;
    std::atomic<bool> other_held{false};
    std::thread other;
    {
        VaultSaveLock a(v / "new/vault");
        EXPECT_TRUE(tavrin::testing::exists(v / "new/vault/.tavrin.lock"));
        VaultSaveLock b(v / "new/vault");
        VaultSaveLock c("");
        other = std::thread([&] {
            VaultSaveLock d(v / "new/vault");
            other_held = true;
        });
        EXPECT_TRUE(wait_for_lock_waiter(v / "new/vault/.tavrin.lock"));
        EXPECT_FALSE(other_held);
    }
    other.join();
    EXPECT_TRUE(other_held);
    put(v / "blocker", "x");
    VaultSaveLock under_a_file(v / "blocker/vault");  // holds nothing, blocks nothing
}

}  // namespace
