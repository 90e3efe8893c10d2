// A save and another program rewriting a shortcut file in place: the save works
// from the one reading its list came from, whatever the file reads like later.
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <thread>
#include <tuple>
#include <unistd.h>

#include <gtest/gtest.h>

#include "status_text.h"

#include "vault/app_state.h"
#include "vault/store.h"
#include "support/at_next_open.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

using namespace tavrin;
using tavrin::testing::AtNextOpen;
using tavrin::testing::error_text;
using tavrin::testing::exists;
using tavrin::testing::get;
using tavrin::testing::put;
using tavrin::testing::TempDir;
namespace fs = std::filesystem;

const std::string kWhole = "id: ext-1\nname: External\ndescription: \"" + std::string(4000, 'd') + "\"\n";
// The same file caught half-written: no closing quote, so no YAML.
const std::string kHalf = kWhole.substr(0, 2000);

Shortcut named(const std::string& id, const std::string& name, const std::string& category) {
    Shortcut s;
    s.id = id;
    s.name = name;
    s.category = category;
    return s;
}

// The shortcut files below the vault that hold the text, as relative paths.
std::vector<std::string> holders(const std::string& vault, const std::string& text) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(vault))
        if (e.is_regular_file() && e.path().extension() == ".tv" && get(e.path().string()).find(text) != std::string::npos)
            out.push_back(fs::relative(e.path(), vault).string());
    std::sort(out.begin(), out.end());
    return out;
}

struct RaceCase {
    const char* name;
    std::string at_reload;                        // Cat/x.tv as the reload reads it ("" for none)
    std::function<void(const TempDir&)> meanwhile;  // the other program, between reload and save
    std::vector<Shortcut> added;                  // what the edit adds
    std::string x_after;                          // Cat/x.tv after the save ("" for none)
    std::vector<std::string> ext_holders;         // files holding ext-1 after the save
    std::vector<std::string> files;               // every shortcut file after the save
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

class SaveRace : public ::testing::TestWithParam<RaceCase> {};

TEST_P(SaveRace, OnlyWhatTheReloadReadDecides) {
    const auto& c = GetParam();
    TempDir v;
    put(v / "Cat/x.tv", c.at_reload);
    AppState state(v.path());
    Status saved = state.edit_shortcuts([&](std::vector<Shortcut>& list) {
        c.meanwhile(v);
        list.insert(list.end(), c.added.begin(), c.added.end());
        return true;
    });
    ASSERT_EQ(error_text(saved), std::nullopt);
    EXPECT_EQ(exists(v / "Cat/x.tv") ? get(v / "Cat/x.tv") : "", c.x_after);
    EXPECT_EQ(holders(v.path(), "ext-1"), c.ext_holders);
    EXPECT_EQ(holders(v.path(), ""), c.files);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveRace,
    ::testing::Values(
        // Unreadable at the reload, whole at the save: not the edit's to drop.
        RaceCase{"HalfThenWholeIsKept", kHalf, [](const TempDir& v) { put(v / "Cat/x.tv", kWhole); },
                 {named("n", "N", "Other")}, kWhole, {"Cat/x.tv"}, {"Cat/x.tv", "Other/n.tv"}},
        // Whole at the reload, half-written at the save: left to its writer,
        // neither reverted nor written a second time under a new name.
        RaceCase{"WholeThenHalfIsLeftToItsWriter", kWhole, [](const TempDir& v) { put(v / "Cat/x.tv", kHalf); },
                 {}, kHalf, {"Cat/x.tv"}, {"Cat/x.tv"}},
        // Unreadable throughout: left byte for byte, and its name is not free.
        RaceCase{"UnreadableIsLeftAndItsNameIsTaken", kHalf, [](const TempDir&) {},
                 {named("n", "X", "Cat")}, kHalf, {"Cat/x.tv"}, {"Cat/x-2.tv", "Cat/x.tv"}},
        // Unreadable at the reload and gone a moment (an editor that removes and
        // writes anew): its name stays taken.
        RaceCase{"UnreadableAndMomentarilyGoneKeepsItsName", kHalf,
                 [](const TempDir& v) { fs::remove(v / "Cat/x.tv"); }, {named("n", "X", "Cat")}, "", {},
                 {"Cat/x-2.tv"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program acting on Cat/x.tv between a save's reading and its writing.
// Whether the edit leaves that shortcut alone or changes it, the other
// program's result stands: nothing is written back, reverted or copied, and
// an edit of that same shortcut fails instead.
enum class Edit { adds_another, changes_it, deletes_it };
// When the other program acts: during the edit, or at the moment the save
// opens the file as read to look at it (just before it writes over it or
// removes it); the latter only where the hook works, and after the save when
// the save never looks.
enum class At { the_edit, the_saves_look };

struct OutsideCase {
    const char* name;
    std::function<void(const TempDir&)> act;
    Edit edit;
    std::string error;                   // the save's ("" for success); <x> is Cat/x.tv's full path
    std::vector<std::string> holders;    // files holding ext-1 afterwards
    std::string holder_text;             // what the first of them holds
    At at = At::the_edit;
};

void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }

const std::string kHandWritten = "id: ext-1\nname: External\n";
const std::string kSaved = "id: ext-1\nname: External\nicon: command\ncolor: blue\nsteps: []\n";
const std::string kTheirs = "id: ext-1\nname: External v2\n";
// Read with a title function, whose title the save writes for the step.
const std::string kUntitledStep = "id: ext-1\nname: External\nsteps:\n- type: text\n  value: hi\n";
std::string step_title(std::string_view type) { return "Step " + std::string(type); }

// How Cat/x.tv reads before the other program acts: as a save writes it, or
// written by hand (a save would write it differently).
enum class Read { as_saved, hand_written, untitled_step };
const char* read_name(Read r) {
    return r == Read::as_saved ? "_AsSaved" : r == Read::hand_written ? "_HandWritten" : "_UntitledStep";
}

void editor_replace(const TempDir& v) {
    put(v / "Cat/.x.tv.swp", kTheirs);
    fs::rename(v / "Cat/.x.tv.swp", v / "Cat/x.tv");
}

// The same, its new file written beforehand in a hidden folder of the vault
// (no category), so that the act itself opens nothing.
const char* const kStaged = ".stage/x.tv.swp";
void staged_editor_replace(const TempDir& v) { fs::rename(v / kStaged, v / "Cat/x.tv"); }

class OutsideAction : public ::testing::TestWithParam<std::tuple<OutsideCase, Read>> {};

TEST_P(OutsideAction, TheOtherProgramsResultSurvivesTheSave) {
    const auto& [c, read] = GetParam();
    TempDir v;
    const std::string read_text =
        read == Read::as_saved ? kSaved : read == Read::hand_written ? kHandWritten : kUntitledStep;
    put(v / "Cat/x.tv", read_text);
    AppState state(v.path(), read == Read::untitled_step ? step_title : nullptr);
    const std::string id = "ext-1";
    std::optional<AtNextOpen> at_look;
    if (c.at == At::the_saves_look) {
        put(v / kStaged, kTheirs);
        at_look.emplace(v / "Cat", v / "Cat/x.tv", [&] { c.act(v); });
        if (!at_look->works()) GTEST_SKIP() << "no fanotify permission events here";
    }
    Status saved = state.edit_shortcuts(
        [&](std::vector<Shortcut>& list) {
            if (at_look)
                at_look->arm();
            else
                c.act(v);
            if (c.edit == Edit::adds_another) list.push_back(named("n", "N", "Other"));
            if (c.edit == Edit::changes_it) list.at(0).description = "changed here";
            if (c.edit == Edit::deletes_it) list.clear();
            return true;
        },
        c.edit == Edit::deletes_it ? &id : nullptr);
    if (at_look && !at_look->acted()) c.act(v);
    at_look.reset();
    std::string error = c.error;
    if (auto at = error.find("<x>"); at != std::string::npos) error.replace(at, 3, v / "Cat/x.tv");
    EXPECT_EQ(error_text(saved).value_or(""), error);
    const auto ext = holders(v.path(), "ext-1");
    EXPECT_EQ(ext, c.holders);
    const std::string expected = c.holder_text == "<read>" ? read_text : c.holder_text;
    if (!ext.empty()) {
        EXPECT_EQ(get(v / ext.front()), expected);
    }
    if (c.edit == Edit::adds_another) {
        EXPECT_TRUE(exists(v / "Other/n.tv"));
    }
}

const std::string kChanged = "failed to write <x>: the file changed on disk since it was read";

INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideAction,
    ::testing::Combine(
        ::testing::Values(
            OutsideCase{"Rename", [](const TempDir& v) { fs::rename(v / "Cat/x.tv", v / "Cat/y.tv"); },
                        Edit::adds_another, "", {"Cat/y.tv"}, "<read>"},
            OutsideCase{"MoveToAnotherFolder",
                        [](const TempDir& v) {
                            fs::create_directory(v / "Other");
                            fs::rename(v / "Cat/x.tv", v / "Other/x.tv");
                        },
                        Edit::adds_another, "", {"Other/x.tv"}, "<read>"},
            OutsideCase{"EditorReplace", editor_replace, Edit::adds_another, "", {"Cat/x.tv"}, kTheirs},
            OutsideCase{"Delete", [](const TempDir& v) { fs::remove(v / "Cat/x.tv"); }, Edit::adds_another, "", {},
                        ""},
            OutsideCase{"RenameOfTheEditedOne", [](const TempDir& v) { fs::rename(v / "Cat/x.tv", v / "Cat/y.tv"); },
                        Edit::changes_it, kChanged, {"Cat/y.tv"}, "<read>"},
            OutsideCase{"ReplaceOfTheEditedOne", editor_replace, Edit::changes_it, kChanged, {"Cat/x.tv"}, kTheirs},
            OutsideCase{"ReplaceOfTheDeletedOne", editor_replace, Edit::deletes_it,
                        "failed to remove <x>: the file changed on disk since it was read", {"Cat/x.tv"}, kTheirs},
            // At the save's last look the file is still as read: the save goes
            // on, and the other program's file, placed right after, stands.
            OutsideCase{"ReplaceAtTheLook", staged_editor_replace, Edit::adds_another, "", {"Cat/x.tv"}, kTheirs,
                        At::the_saves_look},
            OutsideCase{"ReplaceOfTheEditedOneAtTheLook", staged_editor_replace, Edit::changes_it, "", {"Cat/x.tv"},
                        kTheirs, At::the_saves_look},
            OutsideCase{"ReplaceOfTheDeletedOneAtTheLook", staged_editor_replace, Edit::deletes_it, "", {"Cat/x.tv"},
                        kTheirs, At::the_saves_look}),
        ::testing::Values(Read::as_saved, Read::hand_written, Read::untitled_step)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + read_name(std::get<1>(info.param)); });

// The other program replaces the file, and again while the save checks the
// first replacement (its check refuses to write over it): the newest file
// stands, and nothing is left beside it. A replace after the exchange leaves
// the put-back nothing to do; the put-back itself is SaveInstants' "Nothing".
TEST(SaveRace, AReplaceWhileTheSavePutsTheFileBack) {
    TempDir v;
    put(v / "Cat/x.tv", kSaved);
    put(v / ".stage/first.swp", kTheirs);
    const std::string newest = "id: ext-1\nname: External v3\n";
    put(v / ".stage/second.swp", newest);
    AtNextOpen second(v / "Cat", v / ".stage/first.swp",
                      [&] { fs::rename(v / ".stage/second.swp", v / "Cat/x.tv"); });
    if (!second.works()) GTEST_SKIP() << "no fanotify permission events here";
    second.arm();
    AppState state(v.path());
    Status saved = state.edit_shortcuts([&](std::vector<Shortcut>& list) {
        fs::rename(v / ".stage/first.swp", v / "Cat/x.tv");
        list.at(0).description = "changed here";
        return true;
    });
    EXPECT_EQ(error_text(saved), "failed to write " + v / "Cat/x.tv" + ": the file changed on disk since it was read");
    EXPECT_TRUE(second.acted());
    EXPECT_EQ(get(v / "Cat/x.tv"), newest);
    std::vector<std::string> cat;
    for (const auto& e : fs::directory_iterator(v / "Cat")) cat.push_back(e.path().filename().string());
    EXPECT_EQ(cat, std::vector<std::string>{"x.tv"});
}

// A real editor rewriting the file in place (truncate, half, rest) while saves
// run: the shortcut is never removed, moved or copied.
TEST(SaveRace, AnEditorRewritingInPlaceDuringSaves) {
    TempDir v;
    const std::string x = v / "Cat/x.tv";
    put(x, kWhole);
    std::atomic<bool> stop{false};
    std::jthread editor([&] {
        while (!stop) {
            const int fd = ::open(x.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;  // removed: the failure shows below
            bool ok = ::ftruncate(fd, 0) == 0 && ::write(fd, kWhole.data(), 2000) == 2000;
            std::this_thread::yield();
            ok = ok && ::write(fd, kWhole.data() + 2000, kWhole.size() - 2000) ==
                           static_cast<ssize_t>(kWhole.size() - 2000);
            ::close(fd);
            if (!ok) return;
        }
    });
    struct Stop {
        std::atomic<bool>& stop;
        ~Stop() { stop = true; }  // before the editor is joined, a failed assertion included
    } stopper{stop};
    AppState state(v.path());
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(state.edit_shortcuts([&](std::vector<Shortcut>& list) {
            list.push_back(named("n" + std::to_string(i), "N" + std::to_string(i), "Other"));
            return true;
        }));
        // The editor never makes or removes names: anything else in Cat is the save's.
        std::vector<std::string> cat;
        for (const auto& e : fs::directory_iterator(v / "Cat")) cat.push_back(e.path().filename().string());
        ASSERT_EQ(cat, std::vector<std::string>{"x.tv"}) << "save " << i;
    }
    stop = true;
    editor.join();
    EXPECT_EQ(holders(v.path(), "ext-1"), std::vector<std::string>{"Cat/x.tv"});
}

}  // namespace
