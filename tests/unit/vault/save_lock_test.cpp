#include "vault/save_lock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "vault/store.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

using namespace tavrin;
using tavrin::testing::TempDir;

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
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(second_held);
    }
    other.join();
    EXPECT_TRUE(second_held);
}

TEST(VaultSaveLock, LockFileIsNotAShortcutAndSurvivesSaves) {
    TempDir v;
    VaultSaveLock lock(v.path());
    Shortcut s{"a", "A", "", "", 0, std::nullopt, "Work", {}};
    ASSERT_EQ(save_vault(v.path(), {s}), std::nullopt);
    ASSERT_EQ(save_vault(v.path(), {}), std::nullopt);
    EXPECT_TRUE(load_vault(v.path()).empty());
    EXPECT_TRUE(tavrin::testing::exists(v / ".tavrin.lock"));
}

TEST(VaultSaveLock, MissingVaultHoldsNothingAndDoesNotBlock) {
    TempDir v;
    VaultSaveLock a(v / "missing");
    VaultSaveLock b(v / "missing");
    VaultSaveLock c("");
    SUCCEED();
}

}  // namespace
