#include "actions/catalogue.h"
#include "vault/save_lock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "status_text.h"

#include "core/fs.h"
#include "core/sys_error.h"
#include "vault/app_state.h"
#include "vault/store.h"
#include "vault/watcher.h"
#include "support/files.h"
#include "support/saved_vault.h"
#include "lock_waiters.h"
#include "support/lock_holder.h"
#include "support/temp_dir.h"
#include "unwritable.h"

namespace {

using namespace tavrin;
using tavrin::testing::error_text;
using tavrin::testing::has_lock_waiter;
using tavrin::testing::put;
using tavrin::testing::save_list;
using tavrin::testing::TempDir;
using tavrin::testing::Unwritable;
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
    EXPECT_EQ(error_text(under_a_file.status()), "failed to create vault dir: Not a directory (os error 20)");
}

Status add_shortcut(AppState& state) {
    return state.edit_shortcuts([](std::vector<Shortcut>& list) {
        list.push_back(Shortcut{"a", "A", "", "", 0, std::nullopt, "Work", {}});
        return true;
    });
}

// Lock files that this user cannot open for writing (left by a run as root, or
// immutable) are locked read-only, and a save waits for another process's hold.
TEST(VaultSaveLock, ALockFileThatCannotBeOpenedForWritingStillExcludes) {
    TempDir v;
    { VaultSaveLock first(v.path()); }  // makes both lock files
    Unwritable lock_file(v / ".tavrin.lock"), queue_file(v / ".tavrin.queue.lock");
    if (!lock_file) GTEST_SKIP() << lock_file.why_not();
    if (!queue_file) GTEST_SKIP() << queue_file.why_not();
    AppState state(v.path(), action_title);
    std::future<Status> saving;
    {
        tavrin::testing::HeldByAnotherProcess other(v.path());
        ASSERT_TRUE(other.held);
        saving = std::async(std::launch::async, [&] { return add_shortcut(state); });
        // Until the save waits for the lock, or is done without it.
        while (!has_lock_waiter(v / ".tavrin.lock") &&
               saving.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {}
        EXPECT_TRUE(has_lock_waiter(v / ".tavrin.lock")) << "the save ran while another process held the lock";
        EXPECT_FALSE(tavrin::testing::exists(v / "Work"));
    }
    EXPECT_EQ(error_text(saving.get()), std::nullopt);
    EXPECT_TRUE(tavrin::testing::exists(v / "Work/a.tv"));
}

struct UnlockableCase {
    const char* name;
    // Puts something at the lock file's path that no lock can be taken on;
    // nullptr: the vault folder, still without a lock file, is made unwritable.
    void (*make)(const std::string& lock_file);
    const char* reason;  // the system's text, with `make`
};

// Everything in the vault, as relative paths (folders marked with "/").
std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        out.push_back(e.path().string().substr(root.size()) + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

class UnlockableVault : public ::testing::TestWithParam<UnlockableCase> {};

// Where no lock can be taken, another save may be running unseen: a save fails
// with an error naming the lock file, and the legacy import of an empty vault
// is not made (as a failed one, it gives nothing). Nothing is written.
TEST_P(UnlockableVault, SavesFailWithTheLockErrorAndWriteNothing) {
    const auto& c = GetParam();
    TempDir v;
    put(v / "shortcuts.json",
        R"([{"id": "b", "name": "B", "icon": "", "color": "", "actionsCount": 0, "category": "W", "steps": []}])");
    const std::string lock_file = v / ".tavrin.lock";
    std::optional<Unwritable> read_only;
    std::string reason = c.reason;
    if (c.make) {
        c.make(lock_file);
    } else {
        read_only.emplace(v.path());
        if (!*read_only) GTEST_SKIP() << read_only->why_not();
        reason = sys_error_text(read_only->refusal());
    }
    const std::vector<std::string> before = tree(v.path());
    AppState state(v.path(), action_title);
    EXPECT_TRUE(load_vault(v.path(), action_title).empty());
    EXPECT_EQ(error_text(add_shortcut(state)), "failed to lock " + lock_file + ": " + reason);
    EXPECT_EQ(tree(v.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, UnlockableVault,
    ::testing::Values(UnlockableCase{"LockFileIsAFolder",
                                     [](const std::string& f) { std::filesystem::create_directory(f); },
                                     "Is a directory (os error 21)"},
                      // Opened without blocking, and refused as no regular file.
                      UnlockableCase{"LockFileIsAFifo", [](const std::string& f) { ::mkfifo(f.c_str(), 0666); },
                                     "Invalid argument (os error 22)"},
                      UnlockableCase{"VaultFolderIsUnwritable", nullptr, ""}),
    [](const ::testing::TestParamInfo<UnlockableCase>& info) { return std::string(info.param.name); });

// A link planted at a lock file (anyone who can write a shared vault can plant
// one) is never followed: nothing outside the vault is opened, locked or
// created. At the main lock no lock can be taken, so the save fails with the
// lock error and writes nothing; the queue lock is best effort, so the save
// goes on without it. A file outside that the link names is held locked here,
// so a save that locked it would wait for it.
TEST(VaultSaveLock, LinksAtTheLockFilesAreNeverFollowed) {
    struct Case {
        const char* name;
        const char* link;    // in the vault
        bool target_exists;  // else the link dangles
        bool save_fails;
    };
    const Case cases[] = {
        {"lock file links to a file outside", ".tavrin.lock", true, true},
        {"lock file links to nothing outside", ".tavrin.lock", false, true},
        {"queue lock links to a file outside", ".tavrin.queue.lock", true, false},
        {"queue lock links to nothing outside", ".tavrin.queue.lock", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const std::string vault = root / "vault", outside = root / "outside", link = vault + "/" + c.link;
        std::filesystem::create_directory(vault);
        ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
        Fd held;
        if (c.target_exists) {
            put(outside, "theirs");
            held = Fd(::open(outside.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(held);
            ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        }
        const std::vector<std::string> before = tree(vault);
        AppState state(vault, action_title);
        auto saving = std::async(std::launch::async, [&] { return add_shortcut(state); });
        // Until the save is done, or waits for the file outside.
        while (!has_lock_waiter(outside) &&
               saving.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {}
        EXPECT_FALSE(has_lock_waiter(outside)) << "the save locked the link's target";
        held = Fd();  // lets such a save end
        const Status saved = saving.get();
        if (c.save_fails) {
            EXPECT_EQ(error_text(saved), "failed to lock " + link + ": " + sys_error_text(ELOOP));
            EXPECT_EQ(tree(vault), before);
        } else {
            EXPECT_EQ(error_text(saved), std::nullopt);
            EXPECT_TRUE(tavrin::testing::exists(vault + "/Work/a.tv"));
        }
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        if (c.target_exists)
            EXPECT_EQ(tavrin::testing::get(outside), "theirs");
        else
            EXPECT_FALSE(tavrin::testing::exists(outside)) << "the link's target was created";
    }
}

}  // namespace
