// Another program acting at one instant inside a save's write or removal, and a
// save killed there: what that program wrote is never removed or hidden, what
// it did stands, and a refused save leaves its own text nowhere in the vault.
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "leftover_age.h"
#include "status_text.h"

#include "core/fs.h"
#include "vault/app_state.h"
#include "vault/guarded_file.h"
#include "vault/vault_walk.h"
#include "vault/watcher.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

using namespace tavrin;
using tavrin::testing::error_text;
using tavrin::testing::get;
using tavrin::testing::put;
using tavrin::testing::TempDir;
namespace fs = std::filesystem;

const std::string kSaved = "id: ext-1\nname: External\nicon: command\ncolor: blue\nsteps: []\n";
const std::string kTheirs = "id: ext-1\nname: External v2\n";
const std::string kNewest = "id: ext-1\nname: External v3\n";
const std::string kEdit = "changed here";  // the refused edit's text
const std::string kOurs = "<ours>";         // in an expectation: a file holding the edit's text

// Runs `act` the first time a write or removal reaches `at`.
class AtInstant {
public:
    AtInstant(SaveInstant at, std::function<void()> act) {
        set_save_instant_hook([this, at, act = std::move(act)](SaveInstant now) {
            if (now != at || acted_) return;
            acted_ = true;
            act();
        });
    }
    ~AtInstant() { set_save_instant_hook(nullptr); }
    AtInstant(const AtInstant&) = delete;
    AtInstant& operator=(const AtInstant&) = delete;
    bool acted() const { return acted_; }

private:
    bool acted_ = false;
};

// Every file below the vault but the save lock's two, by relative path, with
// its bytes (kOurs for one holding the edit's text). Hidden leftovers show.
std::map<std::string, std::string> files_below(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory() || rel == ".tavrin.lock" || rel == ".tavrin.queue.lock") continue;
        const std::string text = get(e.path().string());
        out[rel] = text.find(kEdit) != std::string::npos ? kOurs : text;
    }
    return out;
}

// Another program's replace of Cat/x.tv after the save's reading: the save's
// check refuses to write over it.
void replace_with_theirs(const TempDir& v) {
    put(v / ".stage/x.tv.swp", kTheirs);
    fs::rename(v / ".stage/x.tv.swp", v / "Cat/x.tv");
    fs::remove(v / ".stage");
}

// Whether the file was changed after the reading, and how the edit treats it.
enum class Before { replaced, as_read };
enum class Edit { changes_it, deletes_it };

// One save of Cat/x.tv (kSaved as read) by `state`.
Status save_once(AppState& state, const TempDir& v, Before before, Edit edit) {
    const std::string id = "ext-1";
    return state.edit_shortcuts(
        [&](std::vector<Shortcut>& list) {
            if (before == Before::replaced) replace_with_theirs(v);
            if (edit == Edit::changes_it)
                list.at(0).description = kEdit;
            else
                list.clear();
            return true;
        },
        edit == Edit::deletes_it ? &id : nullptr);
}

std::string changed_error(const TempDir& v, const std::string& doing, const std::string& kept = "") {
    return "failed to " + doing + " " + v / "Cat/x.tv" + ": the file changed on disk since it was read" +
           (kept.empty() ? "" : "; the file found there is kept as " + v / kept);
}

struct InstantCase {
    const char* name;
    SaveInstant at;
    Before before;
    Edit edit;
    std::function<void(const TempDir& v, const TempDir& outside)> act;
    std::map<std::string, std::string> files;  // every file of the vault afterwards
    bool fails;
    std::string kept = {};  // the kept file the error names ("" for none)
};

void PrintTo(const InstantCase& c, std::ostream* os) { *os << c.name; }

class SaveInstants : public ::testing::TestWithParam<InstantCase> {};

TEST_P(SaveInstants, TheOtherProgramsActStands) {
    const auto& c = GetParam();
    TempDir v, outside;
    put(v / "Cat/x.tv", kSaved);
    AppState state(v.path());
    AtInstant hook(c.at, [&] { c.act(v, outside); });
    Status saved = save_once(state, v, c.before, c.edit);
    EXPECT_TRUE(hook.acted());
    const std::string doing = c.edit == Edit::changes_it ? "write" : "remove";
    EXPECT_EQ(error_text(saved).value_or(""), c.fails ? changed_error(v, doing, c.kept) : "");
    EXPECT_EQ(files_below(v.path()), c.files);
}

void nothing(const TempDir&, const TempDir&) {}
void move_within(const TempDir& v, const std::string& to) {
    fs::create_directories(fs::path(v / to).parent_path());
    fs::rename(v / "Cat/x.tv", v / to);
}

INSTANTIATE_TEST_SUITE_P(
    AfterTheExchange, SaveInstants,
    ::testing::Values(
        // The put-back alone: the file found at the path goes back to it.
        InstantCase{"Nothing", SaveInstant::exchanged, Before::replaced, Edit::changes_it, nothing,
                    {{"Cat/x.tv", kTheirs}}, true},
        InstantCase{"RenameTheFolder", SaveInstant::exchanged, Before::replaced, Edit::changes_it,
                    [](const TempDir& v, const TempDir&) { fs::rename(v / "Cat", v / "Renamed"); },
                    {{"Renamed/x.tv", kTheirs}}, true},
        InstantCase{"RenameTheFile", SaveInstant::exchanged, Before::replaced, Edit::changes_it,
                    [](const TempDir& v, const TempDir&) { move_within(v, "Cat/y.tv"); }, {{"Cat/y.tv", kTheirs}},
                    true},
        InstantCase{"MoveToAnotherFolder", SaveInstant::exchanged, Before::replaced, Edit::changes_it,
                    [](const TempDir& v, const TempDir&) { move_within(v, "Other/x.tv"); },
                    {{"Other/x.tv", kTheirs}}, true},
        InstantCase{"Delete", SaveInstant::exchanged, Before::replaced, Edit::changes_it,
                    [](const TempDir& v, const TempDir&) { fs::remove(v / "Cat/x.tv"); }, {}, true},
        InstantCase{"Replace", SaveInstant::exchanged, Before::replaced, Edit::changes_it,
                    [](const TempDir& v, const TempDir& outside) {
                        put(outside / "x.tv", kNewest);
                        fs::rename(outside / "x.tv", v / "Cat/x.tv");
                    },
                    {{"Cat/x.tv", kNewest}}, true},
        // Three writers: the first program's version goes where the file went,
        // the new one stands.
        InstantCase{"MoveAwayAndCreateANew", SaveInstant::exchanged, Before::replaced, Edit::changes_it,
                    [](const TempDir& v, const TempDir&) {
                        move_within(v, "Cat/y.tv");
                        put(v / "Cat/x.tv", kNewest);
                    },
                    {{"Cat/x.tv", kNewest}, {"Cat/y.tv", kTheirs}}, true},
        // Out of reach: kept beside the path, and named.
        InstantCase{"MoveOutOfTheVault", SaveInstant::exchanged, Before::replaced, Edit::changes_it,
                    [](const TempDir& v, const TempDir& outside) { fs::rename(v / "Cat/x.tv", outside / "x.tv"); },
                    {{"Cat/x-kept.tv", kTheirs}}, true, "Cat/x-kept.tv"},
        // Between the look that finds the save's file at the path and the
        // exchange back: the newer file stands, the one it replaced goes.
        InstantCase{"ReplaceWhilePuttingBack", SaveInstant::putting_back, Before::replaced, Edit::changes_it,
                    [](const TempDir& v, const TempDir& outside) {
                        put(outside / "x.tv", kNewest);
                        fs::rename(outside / "x.tv", v / "Cat/x.tv");
                    },
                    {{"Cat/x.tv", kNewest}}, true},
        // Between the removal's two renames, a new file at the name: it stands,
        // and the file that is not the one read is kept beside it.
        InstantCase{"CreateWhileTheRemovalHoldsAChangedFile", SaveInstant::removal_parked, Before::replaced,
                    Edit::deletes_it, [](const TempDir& v, const TempDir&) { put(v / "Cat/x.tv", kNewest); },
                    {{"Cat/x.tv", kNewest}, {"Cat/x-kept.tv", kTheirs}}, true, "Cat/x-kept.tv"},
        InstantCase{"CreateWhileTheRemovalHoldsTheFileRead", SaveInstant::removal_parked, Before::as_read,
                    Edit::deletes_it, [](const TempDir& v, const TempDir&) { put(v / "Cat/x.tv", kNewest); },
                    {{"Cat/x.tv", kNewest}}, false},
        InstantCase{"RenameTheFolderWhileTheRemovalHoldsAChangedFile", SaveInstant::removal_parked, Before::replaced,
                    Edit::deletes_it,
                    [](const TempDir& v, const TempDir&) { fs::rename(v / "Cat", v / "Renamed"); },
                    {{"Renamed/x.tv", kTheirs}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A save killed at an instant, then the next save: its own leftovers go, and
// what another program wrote stays, visible.
struct CrashCase {
    const char* name;
    SaveInstant at;
    Before before;
    Edit edit;
    std::map<std::string, std::string> files;  // every file of the vault after the next save
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class KilledSave : public ::testing::TestWithParam<CrashCase> {};

TEST_P(KilledSave, TheNextSaveRemovesOnlyItsOwn) {
    const auto& c = GetParam();
    TempDir v;
    put(v / "Cat/x.tv", kSaved);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AppState state(v.path());
        set_save_instant_hook([&](SaveInstant now) {
            if (now == c.at) ::_exit(0);
        });
        (void)save_once(state, v, c.before, c.edit);
        ::_exit(1);  // never got there
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not reach the instant";
    AppState state(v.path());
    auto save = [&] { return error_text(state.edit_shortcuts([](std::vector<Shortcut>&) { return true; })); };
    // Made just now, the leftovers may be a save's still in flight in a
    // process the save lock does not reach: they stay as they are.
    const auto left = files_below(v.path());
    ASSERT_EQ(save(), std::nullopt);
    EXPECT_EQ(files_below(v.path()), left);
    tavrin::testing::LeftoverAge later(std::chrono::seconds(0));
    ASSERT_EQ(save(), std::nullopt);
    EXPECT_EQ(files_below(v.path()), c.files);
}

INSTANTIATE_TEST_SUITE_P(
    Instants, KilledSave,
    ::testing::Values(
        // The save's file at the path: what came off it is made visible.
        CrashCase{"AfterTheExchangeOfAChangedFile", SaveInstant::exchanged, Before::replaced, Edit::changes_it,
                  {{"Cat/x.tv", kOurs}, {"Cat/recovered.tv", kTheirs}}},
        CrashCase{"AfterTheExchangeOfTheFileRead", SaveInstant::exchanged, Before::as_read, Edit::changes_it,
                  {{"Cat/x.tv", kOurs}, {"Cat/recovered.tv", kSaved}}},
        CrashCase{"BeforeThePutBack", SaveInstant::putting_back, Before::replaced, Edit::changes_it,
                  {{"Cat/x.tv", kOurs}, {"Cat/recovered.tv", kTheirs}}},
        // Put back already: only the save's own file is left, under both names.
        CrashCase{"AfterThePutBack", SaveInstant::unlinking, Before::replaced, Edit::changes_it,
                  {{"Cat/x.tv", kTheirs}}},
        CrashCase{"BeforeTheFileReadIsUnlinked", SaveInstant::unlinking, Before::as_read, Edit::changes_it,
                  {{"Cat/x.tv", kOurs}, {"Cat/recovered.tv", kSaved}}},
        CrashCase{"BetweenTheRemovalsRenames", SaveInstant::removal_parked, Before::replaced, Edit::deletes_it,
                  {{"Cat/recovered.tv", kTheirs}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The hidden names are read back as what they are, and are neither loaded as
// shortcut files nor noticed by the watcher.
TEST(HiddenNames, AreReadBackAndPassedOver) {
    TempDir v;
    for (HiddenKind kind : {HiddenKind::own, HiddenKind::parked, HiddenKind::old_temporary}) {
        const std::string name = hidden_name(123456789, kind);
        const auto back = parse_hidden_name(name);
        ASSERT_TRUE(back) << name;
        EXPECT_EQ(back->n, 123456789u);
        EXPECT_EQ(back->kind, kind);
        EXPECT_FALSE(is_relevant_vault_path(v / ("Cat/" + name))) << name;
        put(v / ("Cat/" + name), kSaved);
    }
    for (const char* other : {".tavrin-.new", ".tavrin-12.new.tv", ".tavrin-1x.parked", "tavrin-1.new", ".tavrin-1.tv"})
        EXPECT_FALSE(parse_hidden_name(other)) << other;
    const int dir = ::open((v / "Cat").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    EXPECT_EQ(tv_file_names(dir), std::vector<std::string>{});
    ::close(dir);
}

}  // namespace
