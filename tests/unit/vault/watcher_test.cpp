#include "vault/watcher.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "core/fs.h"
#include "vault/guarded_file.h"
#include "support/temp_dir.h"

using namespace tavrin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using tavrin::testing::TempDir;

struct Event {
    std::string name, payload;
    std::thread::id thread;
    Clock::time_point at;
};

// Records what the watcher emits.
class FakeSink {
public:
    VaultEventSink sink() {
        return [this](std::string_view name, std::string_view payload) {
            {
                std::lock_guard lock(m_);
                events_.push_back({std::string(name), std::string(payload), std::this_thread::get_id(),
                                   Clock::now()});
            }
            cv_.notify_all();
        };
    }
    // Waits until `n` events arrived or the time is up; returns the events so far.
    std::vector<Event> wait_for(std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
        return events_;
    }
    std::vector<Event> events() {
        std::lock_guard lock(m_);
        return events_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

void write(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

// Upper bound for something that must happen; only a broken watcher reaches it.
constexpr auto kPatience = 10s;

// Holds the debounce thread's time still until the test moves it, and records
// what the thread notices and the deadlines it waits for.
class FakeClock : public VaultWatchClock {
public:
    time_point now() override {
        std::lock_guard lock(m_);
        return now_;
    }

    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point until,
                    const std::function<bool()>& ready) override {
        {
            std::lock_guard g(m_);
            waiters_.push_back({lock.mutex(), &cv, until});
        }
        changed_.notify_all();
        cv.wait(lock, [&] { return ready() || now() >= until; });
        std::lock_guard g(m_);
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it)
            if (it->cv == &cv) {
                waiters_.erase(it);
                break;
            }
    }

    void noticed(const std::vector<std::string>& paths, bool relevant) override {
        {
            std::lock_guard g(m_);
            for (const auto& p : paths) seen_.push_back({p, relevant});
        }
        changed_.notify_all();
    }

    void advance(std::chrono::milliseconds by) {
        std::vector<Waiter> waiters;
        {
            std::lock_guard g(m_);
            now_ += by;
            waiters = waiters_;
        }
        // The waiter's own lock, so that a wake-up cannot fall between its check and its wait.
        for (const auto& w : waiters) {
            { std::lock_guard g(*w.m); }
            w.cv->notify_all();
        }
    }

    // Until the debounce thread waits for exactly `until`: a report pending
    // then (deadline + 0) or, idle, its next turn.
    bool wait_for_deadline(time_point until) {
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, kPatience, [&] {
            return std::any_of(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.until == until; });
        });
    }
    // Until the thread has taken an event naming `path`; gives the paths it took
    // as relevant up to then.
    std::optional<std::vector<std::string>> wait_for_notice(const std::string& path) {
        std::unique_lock lock(m_);
        if (!changed_.wait_for(lock, kPatience, [&] {
                return std::any_of(seen_.begin(), seen_.end(), [&](const auto& s) { return s.first == path; });
            }))
            return std::nullopt;
        std::vector<std::string> relevant;
        for (const auto& [p, r] : seen_) {
            if (p == path) break;
            if (r) relevant.push_back(p);
        }
        return relevant;
    }

    static constexpr time_point kStart{std::chrono::hours(1)};

private:
    struct Waiter {
        std::mutex* m;
        std::condition_variable* cv;
        time_point until;
    };
    std::mutex m_;
    std::condition_variable changed_;
    time_point now_ = kStart;
    std::vector<Waiter> waiters_;
    std::vector<std::pair<std::string, bool>> seen_;
};

constexpr auto kDebounce = std::chrono::milliseconds(vault_debounce_ms);
constexpr auto kIdleTurn = std::chrono::seconds(60);

// A watcher on `dir` driven by a fake clock.
struct Watched {
    FakeSink events;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<VaultWatcher> slot;
    std::string dir;
    int markers = 0;

    explicit Watched(const std::string& vault) : dir(vault) { start_vault_watcher(slot, events.sink(), dir, clock); }

    // A folder without extension is one relevant event of its own: once the
    // thread has taken it, it has taken everything before it (a write's
    // several events included).
    std::optional<std::vector<std::string>> relevant_before_marker(const std::string& folder) {
        const std::string marker = folder + "/zz-marker-" + std::to_string(++markers);
        fs::create_directory(marker);
        return clock->wait_for_notice(marker);
    }

    // Lets the quiet period pass once a report is pending and every change so
    // far is taken; returns the events then. `marked`: the vault folder is
    // still there to hold a marker.
    std::vector<Event> report(std::size_t n, bool marked = true) {
        if (marked && !relevant_before_marker(dir)) return events.events();
        if (!clock->wait_for_deadline(clock->now() + kDebounce)) return events.events();
        clock->advance(kDebounce);
        return events.wait_for(n, kPatience);
    }
};

struct ChangeCase {
    const char* label;
    std::function<void(const TempDir&)> before;  // runs before the watcher starts
    std::function<void(const TempDir&)> change;
    bool reported;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.label; }

class VaultChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(VaultChanges, ReportedExactlyWhenRelevant) {
    const auto& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    if (c.before) c.before(dir);
    Watched w(dir.path());
    ASSERT_TRUE(w.slot);

    c.change(dir);
    auto relevant = w.relevant_before_marker(dir.path());
    ASSERT_TRUE(relevant);
    EXPECT_EQ(!relevant->empty(), c.reported) << ::testing::PrintToString(*relevant);
    auto ev = w.report(1);
    ASSERT_EQ(ev.size(), 1u);  // the marker's burst, the change's with it
    EXPECT_EQ(ev[0].name, "vault-changed");
    EXPECT_EQ(ev[0].payload, "null");
}

auto mk = [](const char* rel) { return [rel](const TempDir& d) { fs::create_directories(d / rel); }; };
auto wr = [](const char* rel) { return [rel](const TempDir& d) { write(d / rel); }; };

INSTANTIATE_TEST_SUITE_P(
    Watcher, VaultChanges,
    ::testing::Values(
        ChangeCase{"new_tv_file", nullptr, wr("a.tv"), true},
        ChangeCase{"append_to_tv", wr("a.tv"),
                   [](const TempDir& d) { std::ofstream(d / "a.tv", std::ios::app) << "more"; }, true},
        ChangeCase{"remove_tv", wr("a.tv"), [](const TempDir& d) { fs::remove(d / "a.tv"); }, true},
        ChangeCase{"rename_tv_away", wr("a.tv"),
                   [](const TempDir& d) { fs::rename(d / "a.tv", d / "a.txt"); }, true},
        ChangeCase{"chmod_tv", wr("a.tv"),
                   [](const TempDir& d) { ::chmod((d / "a.tv").c_str(), 0600); }, true},
        ChangeCase{"atomic_replace_tv", wr("a.tv"),
                   [](const TempDir& d) { (void)write_file_atomic(d / "a.tv", "new"); }, true},
        ChangeCase{"category_folder", nullptr, mk("Work"), true},
        ChangeCase{"remove_category", mk("Work"),
                   [](const TempDir& d) { fs::remove(d / "Work"); }, true},
        ChangeCase{"file_without_extension", nullptr, wr("Makefile"), true},
        ChangeCase{"deep_existing_folder", mk("Work/deep/er"), wr("Work/deep/er/x.tv"), true},
        ChangeCase{"dotted_folder", nullptr, mk("Notes 1.5"), false},
        ChangeCase{"settings_json", nullptr, wr("settings.json"), false},
        ChangeCase{"backup_copy", nullptr, wr("a.tv~"), false},
        ChangeCase{"swap_file", nullptr, wr("a.tv.swp"), false},
        ChangeCase{"upper_case_extension", nullptr, wr("a.TV"), false},
        ChangeCase{"other_file_in_hidden_folder", mk(".cache"), wr(".cache/state.json"), false},
        ChangeCase{"reading_is_not_a_change", wr("Work/a.tv"),
                   [](const TempDir& d) {
                       (void)read_file(d / "Work/a.tv");
                       for (const auto& e : fs::directory_iterator(d.path())) (void)e;
                   },
                   false}),
    [](const auto& info) { return std::string(info.param.label); });

// Each relevant change pushes the report back to 300 ms after it; the report
// goes out once, then the thread waits idle.
TEST(VaultWatcher, OneEventPerBurstAfterTheLastChange) {
    TempDir dir;
    Watched w(dir.path());
    ASSERT_TRUE(w.slot);

    for (int i = 0; i < 8; ++i) {
        write(dir / ("s" + std::to_string(i) + ".tv"));
        ASSERT_TRUE(w.relevant_before_marker(dir.path())) << i;
        ASSERT_TRUE(w.clock->wait_for_deadline(w.clock->now() + kDebounce)) << i;
        EXPECT_TRUE(w.events.events().empty()) << i;
        if (i < 7) w.clock->advance(150ms);
    }
    const auto last = w.clock->now();
    w.clock->advance(kDebounce - 1ms);
    ASSERT_TRUE(w.clock->wait_for_deadline(last + kDebounce));  // still waiting for that one deadline
    w.clock->advance(1ms);
    ASSERT_EQ(w.events.wait_for(1, kPatience).size(), 1u);
    EXPECT_TRUE(w.clock->wait_for_deadline(last + kDebounce + kIdleTurn));
    EXPECT_EQ(w.events.events().size(), 1u);

    // A later burst is reported on its own.
    for (int i = 0; i < 20; ++i) write(dir / ("t" + std::to_string(i) + ".tv"));
    EXPECT_EQ(w.report(2).size(), 2u);
}

// The real clock, once: the report follows the change by the quiet period.
TEST(VaultWatcher, TheRealClockWaitsTheQuietPeriod) {
    TempDir dir;
    FakeSink sink;
    std::shared_ptr<VaultWatcher> slot;
    start_vault_watcher(slot, sink.sink(), dir.path());
    ASSERT_TRUE(slot);
    const auto written = Clock::now();
    write(dir / "a.tv");
    auto ev = sink.wait_for(1, kPatience);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_GE(ev[0].at - written, kDebounce - 50ms);
    EXPECT_LT(ev[0].at - written, 5s);
}

TEST(VaultWatcher, FoldersCreatedLaterAreWatched) {
    TempDir dir, outside;
    Watched w(dir.path());
    ASSERT_TRUE(w.slot);
    // Whether `path` was taken as relevant before a marker made after it.
    auto noticed = [&](const std::string& path) {
        auto seen = w.relevant_before_marker(dir.path());
        return seen && std::find(seen->begin(), seen->end(), path) != seen->end();
    };

    // Nested folders made at once, with a dotted name in the middle; once the
    // marker is through, the new folders are watched.
    fs::create_directories(dir / "New/v1.0/inner");
    EXPECT_TRUE(noticed(dir / "New"));
    write(dir / "New/v1.0/inner/x.tv");
    EXPECT_TRUE(noticed(dir / "New/v1.0/inner/x.tv"));

    // A folder moved in from outside is watched too; one moved out is not.
    fs::create_directories(outside / "Moved/sub");
    fs::rename(outside / "Moved", dir / "Moved");
    EXPECT_TRUE(noticed(dir / "Moved"));
    write(dir / "Moved/sub/y.tv");
    EXPECT_TRUE(noticed(dir / "Moved/sub/y.tv"));

    fs::rename(dir / "Moved", outside / "Back");
    EXPECT_TRUE(noticed(dir / "Moved"));
    write(outside / "Back/sub/z.tv");
    EXPECT_FALSE(noticed(dir / "Moved/sub/z.tv"));
    EXPECT_FALSE(noticed(outside / "Back/sub/z.tv"));
    EXPECT_EQ(w.report(1).size(), 1u);
}

TEST(VaultWatcher, SwitchSilencesTheOldFolderAndDropsItsPendingReport) {
    TempDir old_dir, new_dir;
    FakeSink sink;
    auto old_clock = std::make_shared<FakeClock>();
    std::shared_ptr<VaultWatcher> slot;
    start_vault_watcher(slot, sink.sink(), old_dir.path(), old_clock);
    ASSERT_TRUE(slot);
    std::weak_ptr<VaultWatcher> old_watcher = slot;

    write(old_dir / "pending.tv");
    ASSERT_TRUE(old_clock->wait_for_deadline(FakeClock::kStart + kDebounce));  // a report pending
    auto new_clock = std::make_shared<FakeClock>();
    start_vault_watcher(slot, sink.sink(), new_dir.path(), new_clock);
    ASSERT_TRUE(slot);
    EXPECT_TRUE(old_watcher.expired());  // its threads joined: nothing can come from it now

    old_clock->advance(kDebounce);
    write(old_dir / "later.tv");
    EXPECT_TRUE(sink.events().empty());

    write(new_dir / "a.tv");
    fs::create_directory(new_dir / "marker");  // taken after every event of the write
    ASSERT_TRUE(new_clock->wait_for_notice(new_dir / "marker"));
    ASSERT_TRUE(new_clock->wait_for_deadline(FakeClock::kStart + kDebounce));
    new_clock->advance(kDebounce);
    EXPECT_EQ(sink.wait_for(1, kPatience).size(), 1u);
}

TEST(VaultWatcher, CreatesAMissingVaultFolder) {
    TempDir dir;
    const std::string vault = dir / "a/b/vault";
    Watched w(vault);
    ASSERT_TRUE(w.slot);
    EXPECT_TRUE(fs::is_directory(vault));
    write(vault + "/x.tv");
    EXPECT_EQ(w.report(1).size(), 1u);
}

TEST(VaultWatcher, MovingTheVaultFolderItselfIsReported) {
    TempDir dir;
    const std::string vault = dir / "vault";
    fs::create_directories(vault);
    Watched w(vault);
    ASSERT_TRUE(w.slot);
    fs::rename(vault, dir / "elsewhere");
    ASSERT_TRUE(w.clock->wait_for_notice(vault));  // the one event of the root's own move
    EXPECT_EQ(w.report(1, false).size(), 1u);
}

TEST(VaultWatcher, FailureWarnsOnTheCallersThreadAndLeavesTheSlotEmpty) {
    TempDir dir;
    write(dir / "file");
    FakeSink sink;
    std::shared_ptr<VaultWatcher> slot;
    start_vault_watcher(slot, sink.sink(), dir.path());
    ASSERT_TRUE(slot);

    const std::string bad = dir / "file/vault";
    start_vault_watcher(slot, sink.sink(), bad);
    EXPECT_FALSE(slot);
    auto ev = sink.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "console-log");
    EXPECT_EQ(ev[0].payload, "{\"level\":\"warn\",\"message\":\"Could not create vault '" + bad +
                                 "': Not a directory (os error 20)\",\"scope\":\"vault\"}");
    EXPECT_EQ(ev[0].thread, std::this_thread::get_id());

    // The replaced watcher was dropped (and its threads joined) first: nothing
    // watches its folder any more.
    write(dir / "x.tv");
    EXPECT_EQ(sink.events().size(), 1u);

    // A path with NUL would name another folder at the system call.
    start_vault_watcher(slot, sink.sink(), dir.path() + std::string("\0x", 2));
    EXPECT_FALSE(slot);
    ev = sink.events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_NE(ev[1].payload.find("Could not create vault"), std::string::npos);
}

TEST(VaultWatcher, StopsPromptlyWhenDropped) {
    TempDir dir;
    Watched w(dir.path());
    ASSERT_TRUE(w.slot);
    ASSERT_TRUE(w.clock->wait_for_deadline(FakeClock::kStart + kIdleTurn));  // the thread is waiting, idle
    auto t0 = Clock::now();
    w.slot.reset();
    EXPECT_LT(Clock::now() - t0, 1s);
}

TEST(RelevantVaultPath, ExtensionRule) {
    struct Case {
        const char* path;
        bool relevant;
    };
    const std::vector<Case> cases = {
        {"/v/notes.tv", true},      {"/v/.hidden.tv", true},   {"/v/a..tv", true},
        {"/v/Work", true},          {"/v/Makefile", true},     {"/v/.hidden", true},
        {"/v/Work/..", true},       {"/v/notes.TV", false},    {"/v/x.tv~", false},
        {"/v/x.tv.swp", false},     {"/v/settings.json", false}, {"/v/name.", false},
        {"/v/Notes 1.5", false},    {"", true},                {"/", true},
        {"//", true},               {"notes.tv", true},        {"/v/notes.tv/", true},
        {"/v/notes.tv/.", true},    {"/v/notes.txt/./", false}, {"/v.d/Work", true},
        {".", true},                {"/v/a.tv/..", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_relevant_vault_path(c.path), c.relevant) << c.path;
}

}  // namespace
