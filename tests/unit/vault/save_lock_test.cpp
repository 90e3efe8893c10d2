#include "actions/catalogue.h"
#include "vault/save_lock.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "status_text.h"

#include "vault/store.h"
#include "vault/watcher.h"
#include "support/files.h"
#include "support/saved_vault.h"
#include "lock_waiters.h"
#include "support/temp_dir.h"

namespace {

using namespace tavrin;
using tavrin::testing::error_text;
using tavrin::testing::has_lock_waiter;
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

TEST(VaultSaveLock, LockFilesAreNotShortcutsAndSurviveSaves) {
    TempDir v;
    VaultSaveLock lock(v.path());
    Shortcut s{"a", "A", "", "", 0, std::nullopt, "Work", {}};
    ASSERT_EQ(error_text(save_list(v.path(), {s})), std::nullopt);
    ASSERT_EQ(error_text(save_list(v.path(), {})), std::nullopt);
    EXPECT_TRUE(load_vault(v.path(), action_title).empty());
    for (const char* name : {".tavrin.lock", ".tavrin.queue.lock"}) {
        EXPECT_TRUE(tavrin::testing::exists(v / name)) << name;
        EXPECT_FALSE(is_relevant_vault_path(v / name)) << name;  // taking a lock is no vault change
    }
}

// A holder that re-takes the lock back to back (the window saving while the user
// types) lets a waiter (the MCP server) in after the hold it asked during, not
// once the holder stops. The waiter runs on the holder's CPU at idle priority, so
// that it is never woken before the holder has taken the lock again: this is
// where a lock that goes to whoever asks first starves the waiter.
TEST(VaultSaveLock, AWaiterGetsInAfterOneHoldOfABackToBackHolder) {
    TempDir v;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    ASSERT_EQ(::sched_getaffinity(0, sizeof cpus, &cpus), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &cpus)) ++cpu;
    CPU_ZERO(&cpus);
    CPU_SET(cpu, &cpus);
    auto pin = [&] { (void)::pthread_setaffinity_np(::pthread_self(), sizeof cpus, &cpus); };

    constexpr int kMaxHolds = 20;
    const std::string lock_file = v / ".tavrin.lock";
    std::atomic<int> holds{0}, asked_at{-1}, got_at{-1};
    std::atomic<bool> waiter_done{false};
    std::thread holder([&] {
        pin();
        while (holds < kMaxHolds && !waiter_done) {
            VaultSaveLock lock(v.path());
            ++holds;
            // Each hold lasts until someone waits (bounded: a lost waiter ends the test).
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!waiter_done && !has_lock_waiter(lock_file) && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    while (holds == 0) std::this_thread::yield();
    std::thread waiter([&] {
        pin();
        sched_param idle{};
        (void)::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
        asked_at = holds.load();
        VaultSaveLock lock(v.path());
        got_at = holds.load();
        waiter_done = true;
    });
    waiter.join();
    holder.join();
    EXPECT_LE(got_at - asked_at, 1) << "asked during hold " << asked_at << ", got the lock after hold " << got_at;
}

// A waiter that is killed while queued leaves nothing behind that blocks others:
// the kernel drops a dead process's locks.
TEST(VaultSaveLock, AKilledWaiterBlocksNobody) {
    TempDir v;
    // Held here by hand: a child forked from a thread holding a VaultSaveLock
    // would count itself as holding it too.
    const int held = ::open((v / ".tavrin.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        VaultSaveLock queued(v.path());
        ::_exit(0);
    }
    EXPECT_TRUE(wait_for_lock_waiter(v / ".tavrin.lock"));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(held);
    auto next = std::async(std::launch::async, [&] { VaultSaveLock again(v.path()); });
    EXPECT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready);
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
