#include "vault/read_ahead.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"
#include "vault/app_state.h"
#include "vault/records.h"
#include "vault/store.h"

namespace {

using namespace tavrin;
using tavrin::testing::exists;
using tavrin::testing::put;
using tavrin::testing::TempDir;
namespace fs = std::filesystem;

// Titles the untitled steps and counts the files parsed (each holds one such step).
std::atomic<int> parsed{0};
std::string counting_titles(std::string_view type) {
    ++parsed;
    return std::string(type);
}

std::string tv(const std::string& id, const std::string& name) {
    return "id: " + id + "\nname: " + name + "\nsteps:\n- type: text\n  value: v\n";
}

// Past the coarse clock's tick: what was written is dated before what follows.
void tick() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// What get_shortcuts answers.
std::string listing(AppState& state) { return state.shortcuts_json(); }

struct Change {
    const char* name;
    std::function<void(const TempDir&)> apply;
    bool reading_kept;  // whether the first load takes the reading
};

class ReadAheadUnder : public ::testing::TestWithParam<Change> {};

// The first load answers what a load of the vault as it is now answers, and
// takes the reading only when nothing changed.
TEST_P(ReadAheadUnder, TheFirstLoadAnswersTheVaultAsItIsNow) {
    TempDir config;
    put(config / "a.tv", tv("a", "Alpha"));
    put(config / "Work/b.tv", tv("b", "Beta"));
    put(config / "Work/c.tv", tv("c", "Gamma"));
    tick();
    AppState state(config.path(), counting_titles);
    state.read_ahead(0);
    GetParam().apply(config);
    tick();
    const int before = parsed.load();
    const std::string first = listing(state);
    EXPECT_EQ(parsed.load() == before, GetParam().reading_kept);
    EXPECT_EQ(first, serialize_shortcuts(load_vault(config.path(), nullptr)));
    EXPECT_EQ(serialize_shortcuts(state.cached_shortcuts()), first);
    // Taken once: the next load reads the files.
    const int again = parsed.load();
    EXPECT_EQ(state.with_shortcuts([](const std::vector<Shortcut>& list, const std::string&) {
        return serialize_shortcuts(list);
    }),
              first);
    EXPECT_GT(parsed.load(), again);
}

// Rewrites a file in place with as many bytes, its modification time put back.
void same_size_same_mtime(const TempDir& config) {
    struct stat st;
    ASSERT_EQ(::stat((config / "a.tv").c_str(), &st), 0);
    put(config / "a.tv", tv("a", "Alphz"));
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (config / "a.tv").c_str(), times, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ReadAheadUnder,
    ::testing::Values(
        Change{"Nothing", [](const TempDir&) {}, true},
        Change{"RewrittenSameSizeAndTime", same_size_same_mtime, false},
        Change{"Rewritten", [](const TempDir& c) { put(c / "Work/b.tv", tv("b", "Beta, longer")); }, false},
        Change{"Added", [](const TempDir& c) { put(c / "Work/bb.tv", tv("bb", "Between")); }, false},
        Change{"AddedInANewFolder", [](const TempDir& c) { put(c / "New/x.tv", tv("x", "X")); }, false},
        Change{"Removed", [](const TempDir& c) { fs::remove(c / "Work/c.tv"); }, false},
        Change{"Renamed", [](const TempDir& c) { fs::rename(c / "Work/b.tv", c / "Work/d.tv"); }, false},
        Change{"FolderRenamed", [](const TempDir& c) { fs::rename(c / "Work", c / "Zed"); }, false},
        Change{"ReplacedByRename",
               [](const TempDir& c) {
                   put(c / "tmp", tv("b", "Bet2"));
                   fs::rename(c / "tmp", c / "Work/b.tv");
               },
               false},
        Change{"MadeUnreadable", [](const TempDir& c) { put(c / "Work/c.tv", "id: [\n"); }, false},
        Change{"AnotherFileOnly", [](const TempDir& c) { put(c / "notes.txt", "x"); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadAhead, FilesChangedShortlyBeforeTheReadingAreReadAgain) {
    TempDir config;
    put(config / "a.tv", tv("a", "Alpha"));
    AppState state(config.path(), counting_titles);
    state.read_ahead();  // the file is younger than the settling time
    const int before = parsed.load();
    EXPECT_EQ(listing(state), serialize_shortcuts(load_vault(config.path(), nullptr)));
    EXPECT_EQ(parsed.load(), before + 1);
}

TEST(ReadAhead, AnotherVaultOrASaveFirstIsNeverAnsweredFromIt) {
    TempDir config, other;
    put(config / "a.tv", tv("a", "Alpha"));
    put(other / "o.tv", tv("o", "Other"));
    tick();
    AppState state(config.path(), counting_titles);
    state.read_ahead(0);
    state.set_vault_dir(other.path());
    EXPECT_EQ(listing(state), serialize_shortcuts(load_vault(other.path(), nullptr)));

    AppState saving(config.path(), counting_titles);
    saving.read_ahead(0);
    ASSERT_TRUE(saving.edit_shortcuts([](std::vector<Shortcut>& list) {
        list.at(0).name = "Renamed";
        return true;
    }));
    const std::string now = listing(saving);
    EXPECT_NE(now.find("Renamed"), std::string::npos);
    EXPECT_EQ(now, serialize_shortcuts(load_vault(config.path(), nullptr)));
}

// An empty vault's load imports its legacy list; the reading ahead writes nothing.
TEST(ReadAhead, AnEmptyVaultIsLeftToTheLoadThatImports) {
    TempDir config;
    put(config / "shortcuts.json",
        R"([{"id":"l","name":"Legacy","icon":"play","color":"blue","actionsCount":0,"category":"Old","steps":[]}])");
    tick();
    AppState state(config.path(), counting_titles);
    state.read_ahead(0);
    EXPECT_FALSE(exists(config / "Old"));
    const std::string first = listing(state);
    EXPECT_NE(first.find("Legacy"), std::string::npos);
    EXPECT_TRUE(exists(config / "Old"));
}

// A load that comes while the reading runs waits for it and answers the same.
TEST(ReadAhead, ALoadDuringTheReadingWaitsForIt) {
    TempDir config;
    for (int i = 0; i < 200; ++i) put(config / ("F/s" + std::to_string(i) + ".tv"), tv(std::to_string(i), "N"));
    tick();
    const std::string expected = serialize_shortcuts(load_vault(config.path(), nullptr));
    AppState state(config.path(), counting_titles);
    std::thread ahead([&] { state.read_ahead(0); });
    const std::string first = listing(state);
    ahead.join();
    EXPECT_EQ(first, expected);
    EXPECT_EQ(listing(state), expected);
}

}  // namespace
