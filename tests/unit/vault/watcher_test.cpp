#include "vault/watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "core/fs.h"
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

// Quiet time after which a missing event is taken as never coming.
constexpr auto kQuiet = 900ms;
// Upper bound for an expected event; generous for loaded machines.
constexpr auto kPatience = 3000ms;

struct ChangeCase {
    const char* label;
    std::function<void(const TempDir&)> before;  // runs before the watcher starts
    std::function<void(const TempDir&)> change;
    bool reported;
};

class VaultChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(VaultChanges, ReportedExactlyWhenRelevant) {
    const auto& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    if (c.before) c.before(dir);
    FakeSink sink;
    std::shared_ptr<VaultWatcher> slot;
    start_vault_watcher(slot, sink.sink(), dir.path());
    ASSERT_TRUE(slot);

    c.change(dir);
    if (c.reported) {
        auto ev = sink.wait_for(1, kPatience);
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].name, "vault-changed");
        EXPECT_EQ(ev[0].payload, "null");
    }
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(sink.events().size(), c.reported ? 1u : 0u);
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

TEST(VaultWatcher, OneEventPerBurstAfterTheLastChange) {
    TempDir dir;
    FakeSink sink;
    std::shared_ptr<VaultWatcher> slot;
    start_vault_watcher(slot, sink.sink(), dir.path());
    ASSERT_TRUE(slot);

    // Changes 150 ms apart keep postponing the report.
    Clock::time_point last;
    for (int i = 0; i < 8; ++i) {
        write(dir / ("s" + std::to_string(i) + ".tv"));
        last = Clock::now();
        std::this_thread::sleep_for(150ms);
    }
    auto ev = sink.wait_for(1, kPatience);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_GE(ev[0].at - last, 250ms);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(sink.events().size(), 1u);

    // A later burst is reported on its own.
    for (int i = 0; i < 20; ++i) write(dir / ("t" + std::to_string(i) + ".tv"));
    EXPECT_EQ(sink.wait_for(2, kPatience).size(), 2u);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(sink.events().size(), 2u);
}

TEST(VaultWatcher, FoldersCreatedLaterAreWatched) {
    TempDir dir;
    FakeSink sink;
    std::shared_ptr<VaultWatcher> slot;
    start_vault_watcher(slot, sink.sink(), dir.path());
    ASSERT_TRUE(slot);

    // Nested folders made at once, with a dotted name in the middle.
    fs::create_directories(dir / "New/v1.0/inner");
    ASSERT_EQ(sink.wait_for(1, kPatience).size(), 1u);
    std::this_thread::sleep_for(kQuiet);

    write(dir / "New/v1.0/inner/x.tv");
    ASSERT_EQ(sink.wait_for(2, kPatience).size(), 2u);
    std::this_thread::sleep_for(kQuiet);

    // A folder moved in from outside is watched too; one moved out is not.
    TempDir outside;
    fs::create_directories(outside / "Moved/sub");
    fs::rename(outside / "Moved", dir / "Moved");
    ASSERT_EQ(sink.wait_for(3, kPatience).size(), 3u);
    std::this_thread::sleep_for(kQuiet);
    write(dir / "Moved/sub/y.tv");
    ASSERT_EQ(sink.wait_for(4, kPatience).size(), 4u);
    std::this_thread::sleep_for(kQuiet);

    fs::rename(dir / "Moved", outside / "Back");
    ASSERT_EQ(sink.wait_for(5, kPatience).size(), 5u);
    std::this_thread::sleep_for(kQuiet);
    write(outside / "Back/sub/z.tv");
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(sink.events().size(), 5u);
}

TEST(VaultWatcher, SwitchSilencesTheOldFolderAndDropsItsPendingReport) {
    TempDir old_dir, new_dir;
    FakeSink sink;
    std::shared_ptr<VaultWatcher> slot;
    start_vault_watcher(slot, sink.sink(), old_dir.path());
    ASSERT_TRUE(slot);
    std::weak_ptr<VaultWatcher> old_watcher = slot;

    write(old_dir / "pending.tv");
    std::this_thread::sleep_for(50ms);
    start_vault_watcher(slot, sink.sink(), new_dir.path());
    ASSERT_TRUE(slot);
    EXPECT_TRUE(old_watcher.expired());

    write(old_dir / "later.tv");
    std::this_thread::sleep_for(kQuiet);
    EXPECT_TRUE(sink.events().empty());

    write(new_dir / "a.tv");
    EXPECT_EQ(sink.wait_for(1, kPatience).size(), 1u);
}

TEST(VaultWatcher, CreatesAMissingVaultFolder) {
    TempDir dir;
    FakeSink sink;
    std::shared_ptr<VaultWatcher> slot;
    const std::string vault = dir / "a/b/vault";
    start_vault_watcher(slot, sink.sink(), vault);
    ASSERT_TRUE(slot);
    EXPECT_TRUE(fs::is_directory(vault));
    write(vault + "/x.tv");
    EXPECT_EQ(sink.wait_for(1, kPatience).size(), 1u);
}

TEST(VaultWatcher, MovingTheVaultFolderItselfIsReported) {
    TempDir dir;
    const std::string vault = dir / "vault";
    fs::create_directories(vault);
    FakeSink sink;
    std::shared_ptr<VaultWatcher> slot;
    start_vault_watcher(slot, sink.sink(), vault);
    ASSERT_TRUE(slot);
    fs::rename(vault, dir / "elsewhere");
    EXPECT_EQ(sink.wait_for(1, kPatience).size(), 1u);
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

    // The replaced watcher was dropped first: its folder is silent now.
    write(dir / "x.tv");
    std::this_thread::sleep_for(kQuiet);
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
    FakeSink sink;
    std::shared_ptr<VaultWatcher> slot;
    start_vault_watcher(slot, sink.sink(), dir.path());
    ASSERT_TRUE(slot);
    std::this_thread::sleep_for(50ms);
    auto t0 = Clock::now();
    slot.reset();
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
