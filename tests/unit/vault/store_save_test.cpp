/*
 * Checks how saves write a vault: each shortcut becomes a file in its category folder under a slug
 * of its name, later saves rewrite only changed files and keep their names, and files a save would
 * render differently are left alone unless edited. Failures are covered too: oversize files
 * refused before any write, folders gone since the reading, removals the system denies, and
 * invalid names or paths stopping a save at its first error, as is the sweep of hidden leftovers
 * from killed saves. The helpers sc, tree and names_of make predictable shortcuts and compare the
 * vault as sorted strings; with_locked_folder runs a save in a forked child that cannot write one
 * folder.
 */
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "actions/catalogue.h"
#include "core/fs.h"
#include "status_text.h"

#include "vault/guarded_file.h"
#include "vault/store.h"
#include "vault/vault_save.h"
#include "vault/tv_format.h"
#include "support/files.h"
#include "support/saved_vault.h"
#include "support/temp_dir.h"

namespace {

using namespace tavrin;
using tavrin::testing::error_text;
using tavrin::testing::exists;
using tavrin::testing::get;
using tavrin::testing::put;
using tavrin::testing::save_list;
using tavrin::testing::TempDir;
namespace fs = std::filesystem;

// A shortcut with fixed icon, color and one text step, so a saved file's full text is known, as
// the expectation for Work/daily-report.tv shows.
Shortcut sc(const std::string& id, const std::string& name, const std::string& category) {
    Shortcut s;
    s.id = id;
    s.name = name;
    s.icon = "bolt";
    s.color = "green";
    s.category = category;
    s.steps.push_back({"step-1", "text", "Say", "hello", std::nullopt, {}});
    s.actionsCount = 1;
    return s;
}

// Every file below the vault but the save lock's two, as relative paths
// (folders end with "/").
std::vector<std::string> tree(const std::string& root) {
    // Relative paths of everything below root, hidden entries included; the two lock files are
    // skipped since a save may create them.
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        if (rel == ".tavrin.lock" || rel == ".tavrin.queue.lock") continue;
        // is_directory follows links, so the is_symlink check lists a linked folder without the
        // slash; the iterator does not descend into it by default.
        out.push_back(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
    }
    // Iteration order is unspecified, so the list is sorted before comparing.
    std::sort(out.begin(), out.end());
    return out;
}

// Flattens to "category/name" for checks of order and placement.
std::vector<std::string> names_of(const std::vector<Shortcut>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.category + "/" + s.name);
    return out;
}

TEST(VaultSave, WritesCategoryFoldersWithSlugNamesAndReadsBack) {
    TempDir v;
    // Two shortcuts share a name, one category needs trimming, and a blank and an empty category
    // both fall to Starter Shortcuts.
    std::vector<Shortcut> list = {sc("a", "Daily Report", "Work"), sc("b", "Daily Report", "Work"),
                                  sc("c", "Café", "  Home "), sc("d", "Blank", " "), sc("e", "Empty", "")};
    // The vault path does not exist yet; the save creates both levels.
    ASSERT_EQ(error_text(save_list(v / "new/vault", list)), std::nullopt);
    // The first "Daily Report" in the list takes daily-report.tv and the second gets the -2
    // suffix; "Café" slugs to "caf".
    EXPECT_EQ(tree(v / "new/vault"),
              (std::vector<std::string>{"Home/", "Home/caf.tv", "Starter Shortcuts/", "Starter Shortcuts/blank.tv",
                                        "Starter Shortcuts/empty.tv", "Work/", "Work/daily-report-2.tv",
                                        "Work/daily-report.tv"}));
    // The file holds id, name, icon, color and each step's type, title and value; the step id is
    // not written.
    EXPECT_EQ(get(v / "new/vault/Work/daily-report.tv"),
              "id: a\nname: Daily Report\nicon: bolt\ncolor: green\nsteps:\n- type: text\n  title: Say\n  value: hello\n");
    // Reading back gives the original names under trimmed categories, folders in byte order.
    auto back = load_vault(v / "new/vault", action_title);
    EXPECT_EQ(names_of(back), (std::vector<std::string>{"Home/Café", "Starter Shortcuts/Blank", "Starter Shortcuts/Empty",
                                                         "Work/Daily Report", "Work/Daily Report"}));
}

TEST(VaultSave, FileNamesStayStableAndFilesFollowTheirCategory) {
    TempDir v;
    ASSERT_EQ(error_text(save_list(v.path(), {sc("a", "First", "Work"), sc("b", "Second", "Work")})), std::nullopt);
    auto list = load_vault(v.path(), action_title);
    // A rename keeps the file's name: first.tv still holds the shortcut after it becomes
    // "Renamed".
    list[0].name = "Renamed";
    list[1].category = "Home";
    list[1].name = "Moved";
    ASSERT_EQ(error_text(save_list(v.path(), list)), std::nullopt);
    // The moved shortcut gets a new file named from its current name in its new folder, and
    // Work/second.tv is gone.
    EXPECT_EQ(tree(v.path()), (std::vector<std::string>{"Home/", "Home/moved.tv", "Work/", "Work/first.tv"}));
    // Home sorts before Work, so the renamed shortcut is entry 1.
    EXPECT_EQ(load_vault(v.path(), action_title)[1].name, "Renamed");
}

// A save writes the edited shortcut's file alone: the others, a hand-written
// one that a save would write differently among them, are not touched.
TEST(VaultSave, WritesOnlyTheShortcutsTheListChanged) {
    TempDir v;
    ASSERT_EQ(error_text(save_list(v.path(), {sc("a", "A", "Work"), sc("b", "B", "Work"), sc("c", "C", "Home")})),
              std::nullopt);
    // Added by hand after the save, so this save reads it but must not rewrite it.
    put(v / "Home/hand.tv", "id: h\nname: Hand\n");
    struct Seen {
        ino_t ino;
        timespec mtime;
        std::string text;
    };
    // Inode, modification time and text together show whether a file was replaced, touched or
    // changed.
    auto seen = [&](const std::string& rel) {
        struct stat st{};
        EXPECT_EQ(::stat((v / rel).c_str(), &st), 0) << rel;
        // st_mtim carries nanoseconds, so even a rewrite within the same second shows.
        return Seen{st.st_ino, st.st_mtim, get(v / rel)};
    };
    const Seen a = seen("Work/a.tv"), b = seen("Work/b.tv"), c = seen("Home/c.tv"), hand = seen("Home/hand.tv");
    auto list = load_vault(v.path(), action_title);
    ASSERT_EQ(names_of(list), (std::vector<std::string>{"Home/C", "Home/Hand", "Work/A", "Work/B"}));
    // Entry 2 is Work/A in the loaded order.
    list[2].name = "A 2";
    ASSERT_EQ(error_text(save_list(v.path(), list)), std::nullopt);
    for (const auto& [rel, before] :
         {std::pair{"Work/b.tv", b}, std::pair{"Home/c.tv", c}, std::pair{"Home/hand.tv", hand}}) {
        const Seen now = seen(rel);
        EXPECT_EQ(now.ino, before.ino) << rel;
        EXPECT_EQ(now.mtime.tv_sec, before.mtime.tv_sec) << rel;
        EXPECT_EQ(now.mtime.tv_nsec, before.mtime.tv_nsec) << rel;
        EXPECT_EQ(now.text, before.text) << rel;
    }
    // A new inode for a.tv: the edit put a new file in place rather than writing into the old one.
    EXPECT_NE(seen("Work/a.tv").ino, a.ino);
    EXPECT_NE(get(v / "Work/a.tv").find("name: A 2\n"), std::string::npos);
    EXPECT_EQ(tree(v.path()), (std::vector<std::string>{"Home/", "Home/c.tv", "Home/hand.tv", "Work/", "Work/a.tv",
                                                          "Work/b.tv"}));
}

// What a save writes, a load reads back: a file past the load's size limit
// fails the save before any file is written, naming the shortcut and sizes.
TEST(VaultSave, AFileThatTheLoadWouldRefuseIsNeverWritten) {
    TempDir v;
    ASSERT_EQ(error_text(save_list(v.path(), {sc("a", "A", "Work")})), std::nullopt);
    const std::string a_before = get(v / "Work/a.tv");
    auto sized = [](const std::string& id, const std::string& name, const std::string& description) {
        Shortcut s = sc(id, name, "Big");
        s.description = description;
        return s;
    };
    // Size of the rendered text for s; the refusal message reports this same number.
    auto file_size = [](const Shortcut& s) { return write_tv_text(to_tv_shortcut(s))->size(); };
    // Quotes are escaped, so this text under the limit makes a file over it.
    Shortcut quotes = sized("q", "Quotes", std::string(9 << 20, '"'));
    ASSERT_LT(quotes.description->size(), kMaxTvFileSize);
    auto changed = sc("a", "A changed", "Work");
    // The list also changes a and adds n, yet the tree shows neither written: the size check fails
    // the save before any file is touched.
    EXPECT_EQ(error_text(save_list(v.path(), {changed, sc("n", "New", "Work"), quotes})),
              "failed to save shortcut 'Quotes': its file would be " + std::to_string(file_size(quotes)) +
                  " bytes, more than the 16777216 bytes (16 MiB) a shortcut file may hold");
    EXPECT_EQ(tree(v.path()), (std::vector<std::string>{"Work/", "Work/a.tv"}));
    EXPECT_EQ(get(v / "Work/a.tv"), a_before);

    // At the limit exactly the file is written and reads back; a byte more is refused.
    // (A text that long is written quoted.)
    const std::size_t base = file_size(sized("e", "Edge", std::string(70000, 'x'))) - 70000;
    const Shortcut edge = sized("e", "Edge", std::string(kMaxTvFileSize - base, 'x'));
    ASSERT_EQ(file_size(edge), kMaxTvFileSize);
    // {edge} alone is the whole list, so Work/a.tv is removed and the load finds just Edge.
    ASSERT_EQ(error_text(save_list(v.path(), {edge})), std::nullopt);
    const auto back = load_vault(v.path(), action_title);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].description, edge.description);
    // One byte more renders to 16777217 bytes and is refused, and the edge file survives, as the
    // load of one shortcut shows.
    const Shortcut over = sized("e", "Edge", std::string(kMaxTvFileSize - base + 1, 'x'));
    EXPECT_EQ(error_text(save_list(v.path(), {over})),
              "failed to save shortcut 'Edge': its file would be 16777217 bytes, more than the 16777216 bytes (16 MiB) "
              "a shortcut file may hold");
    EXPECT_EQ(load_vault(v.path(), action_title).size(), 1u);
}

// Files that an unrelated create must leave byte for byte, though a save
// would write each of them differently (or, the last, not at all).
struct LeftAloneCase {
    const char* name;
    std::function<void(const TempDir& vault, const TempDir& outside)> make;
    std::vector<std::string> watched;  // files whose bytes must stay ("outside/" for the other folder)
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const LeftAloneCase& c, std::ostream* os) { *os << c.name; }

class LeftAlone : public ::testing::TestWithParam<LeftAloneCase> {};

// With no settings file the vault is also the configuration folder, and the edit adds one shortcut
// in a category no case uses.
TEST_P(LeftAlone, AnUnrelatedCreateKeepsTheFilesBytes) {
    const auto& c = GetParam();
    TempDir v, outside;
    c.make(v, outside);
    // Watched paths starting with "outside/" map into the second folder; substr(8) drops that
    // prefix.
    auto path_of = [&](const std::string& rel) {
        return rel.starts_with("outside/") ? outside / rel.substr(8) : v / rel;
    };
    std::vector<std::pair<std::string, ino_t>> before;
    for (const auto& rel : c.watched) {
        struct stat st{};
        ASSERT_EQ(::stat(path_of(rel).c_str(), &st), 0) << rel;
        before.emplace_back(get(path_of(rel)), st.st_ino);
    }
    AppState state(v.path());
    ASSERT_EQ(error_text(state.edit_shortcuts([](std::vector<Shortcut>& list) {
                  // Each case leaves exactly one loadable shortcut, the big one included, so a
                  // miscount shows a case that stopped loading.
                  EXPECT_EQ(list.size(), 1u);
                  list.push_back(sc("n", "New", "Other"));
                  return true;
              })),
              std::nullopt);
    EXPECT_TRUE(exists(v / "Other/new.tv"));
    for (std::size_t i = 0; i < c.watched.size(); ++i) {
        struct stat st{};
        ASSERT_EQ(::stat(path_of(c.watched[i]).c_str(), &st), 0) << c.watched[i];
        EXPECT_EQ(st.st_ino, before[i].second) << c.watched[i];
        // EXPECT_TRUE on the comparison keeps a failure from printing the multi-megabyte text.
        EXPECT_TRUE(get(path_of(c.watched[i])) == before[i].first) << c.watched[i];
    }
    // The watched shortcut and the new one both still load.
    EXPECT_EQ(load_vault(v.path(), action_title).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LeftAlone,
    ::testing::Values(
        LeftAloneCase{"HandWrittenWithCommentsAndExtraKeys",
                      [](const TempDir& v, const TempDir&) {
                          // A comment, an unknown key and an inline comment, none of which a
                          // rendered file keeps.
                          put(v / "Work/hand.tv", "# my notes\nid: h\nname: Hand\nowner: me\nsteps:\n- type: text\n"
                                                  "  value: hello # keep this\n");
                      },
                      {"Work/hand.tv"}},
        LeftAloneCase{"WithoutAnId",
                      [](const TempDir& v, const TempDir&) { put(v / "Work/noid.tv", "name: No Id\n"); },
                      {"Work/noid.tv"}},
        LeftAloneCase{"ALinkToAFileOutsideTheVault",
                      [](const TempDir& v, const TempDir& outside) {
                          // The file lives outside the vault and is reached through a link in
                          // Work; its bytes are watched at the target.
                          put(outside / "shared.tv", "id: s\nname: Shared\n");
                          fs::create_directories(v / "Work");
                          fs::create_symlink(outside / "shared.tv", v / "Work/shared.tv");
                      },
                      {"outside/shared.tv"}},
        // A block scalar of quotes: 9.4 MB on disk, twice that once escaped.
        LeftAloneCase{"CompactButOverTheLimitWhenRendered",
                      [](const TempDir& v, const TempDir&) {
                          // 9 << 20 quotes in a block scalar: under the load's limit on disk, over
                          // it once rendered with escapes, so the save must not rewrite it.
                          put(v / "Work/big.tv",
                              "id: big\nname: Big\ndescription: |-\n  " + std::string(9 << 20, '"') + "\n");
                      },
                      {"Work/big.tv"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder that another program renames or removes between a save's reading
// and its writing stays so: the save writes nothing into it.
TEST(VaultSave, AFolderGoneSinceTheReadingIsNotMadeAgain) {
    // Both ways a folder can go: renamed to Job, or removed with its files.
    for (const bool renamed : {true, false}) {
        TempDir v;
        ASSERT_EQ(error_text(save_list(v.path(), {sc("a", "A", "Work"), sc("b", "B", "Home")})), std::nullopt);
        // read_vault returns the shortcuts with the index of files they came from, and save_vault
        // is given both.
        VaultReading reading = read_vault(v.path(), action_title);
        if (renamed)
            fs::rename(v / "Work", v / "Job");
        else
            fs::remove_all(v / "Work");
        // The new shortcut goes to Home, which still exists; Work's shortcut stays in the list but
        // its folder is not made again.
        reading.shortcuts.push_back(sc("n", "New", "Home"));
        ASSERT_EQ(error_text(save_vault(v.path(), reading.shortcuts, reading.files)), std::nullopt) << renamed;
        // Renamed: Job/a.tv is kept as it is; removed: no Work folder returns.
        EXPECT_EQ(tree(v.path()), renamed ? (std::vector<std::string>{"Home/", "Home/b.tv", "Home/new.tv", "Job/",
                                                                      "Job/a.tv"})
                                          : (std::vector<std::string>{"Home/", "Home/b.tv", "Home/new.tv"}));
        // The edit of a shortcut in it fails instead of making it again.
        reading = read_vault(v.path(), action_title);
        // Copied before Home is renamed, so its index still points at Home/b.tv.
        VaultReading stale = reading;
        fs::rename(v / "Home", v / "House");
        stale.shortcuts[0].name = "B 2";
        // The edit of b finds its file gone and fails naming that path, and Home is not recreated.
        EXPECT_EQ(error_text(save_vault(v.path(), stale.shortcuts, stale.files)),
                  "failed to write " + v / "Home/b.tv" + ": the file changed on disk since it was read");
        EXPECT_FALSE(exists(v / "Home"));
    }
}

TEST(VaultSave, RootFilesMoveIntoTheStarterFolder) {
    TempDir v;
    // A loose file and an id-less one in the vault folder itself.
    put(v / "loose.tv", "id: r\nname: Loose One\n");
    put(v / "noid.tv", "name: No Id\n");
    // Saving what was loaded moves both into Starter Shortcuts and removes them from the vault
    // folder.
    ASSERT_EQ(error_text(save_list(v.path(), load_vault(v.path(), action_title))), std::nullopt);
    EXPECT_EQ(tree(v.path()), (std::vector<std::string>{"Starter Shortcuts/", "Starter Shortcuts/loose-one.tv",
                                                          "Starter Shortcuts/no-id.tv"}));
    // The id-less file gets its generated id written: the starter category plus "No Id" slugged
    // give tv-starter-shortcuts-no-id, and the file takes the slug no-id.tv, not its old name.
    EXPECT_NE(get(v / "Starter Shortcuts/no-id.tv").find("id: tv-starter-shortcuts-no-id\n"), std::string::npos);
}

TEST(VaultSave, CandidatesHeldByOtherThingsArePassedOver) {
    TempDir v;
    put(v / "Work/notes.tv", "broken: [\n");             // a .tv file that does not parse
    fs::create_directory(v / "Work/notes-2.tv");          // a folder
    put(v / "Work/notes-3.tv", "id: old\nname: Old\n");   // a shortcut dropped in this save
    put(v / "Work/notes.txt", "text");
    // The new Notes cannot take notes.tv (unparsable), notes-2.tv (a folder) or notes-3.tv (a
    // shortcut this same save drops), so it is written as notes-4.tv; notes-3.tv goes, the rest
    // stay.
    ASSERT_EQ(error_text(save_list(v.path(), {sc("n", "Notes", "Work")})), std::nullopt);
    EXPECT_EQ(tree(v.path()), (std::vector<std::string>{"Work/", "Work/notes-2.tv/", "Work/notes-4.tv", "Work/notes.tv",
                                                          "Work/notes.txt"}));
    EXPECT_EQ(get(v / "Work/notes.tv"), "broken: [\n");
}

TEST(VaultSave, EmptyListRemovesIndexedFilesOnly) {
    TempDir v;
    ASSERT_EQ(error_text(save_list(v.path(), {sc("a", "A", "Work"), sc("b", "B", "Home")})), std::nullopt);
    put(v / "root.tv", "id: r\nname: R\n");
    put(v / "Work/bad.tv", "name: [\n");
    put(v / ".trash/t.tv", "id: t\nname: T\n");
    put(v / "Work/deep/d.tv", "id: d\nname: D\n");
    put(v / "shortcuts.json", "[]");
    // Only files of shortcuts the save read go: a.tv, b.tv and root.tv; the unparsable file, the
    // .trash folder, the nested file and shortcuts.json stay, and emptied folders are kept.
    ASSERT_EQ(error_text(save_list(v.path(), {})), std::nullopt);
    EXPECT_EQ(tree(v.path()), (std::vector<std::string>{".trash/", ".trash/t.tv", "Home/", "Work/", "Work/bad.tv",
                                                          "Work/deep/", "Work/deep/d.tv", "shortcuts.json"}));
}

TEST(VaultSave, PathsCompareAsPaths) {
    TempDir v;
    ASSERT_EQ(error_text(save_list(v.path(), {sc("a", "First", "Work")})), std::nullopt);
    auto list = load_vault(v.path(), action_title);
    list[0].name = "Other";
    // The trailing "//./" names the same folder, so the existing first.tv is rewritten in place
    // rather than a second file being made.
    ASSERT_EQ(error_text(save_list(v.path() + "//./", list)), std::nullopt);
    EXPECT_EQ(tree(v.path()), (std::vector<std::string>{"Work/", "Work/first.tv"}));
}

TEST(VaultSave, SameIdTwiceInOneList) {
    TempDir v;
    ASSERT_EQ(error_text(save_list(v.path(), {sc("x", "One", "Work")})), std::nullopt);
    // On disk id x is in one.tv; the first x in the list takes that file and the second gets a new
    // one from its name, three.tv.
    ASSERT_EQ(error_text(save_list(v.path(), {sc("x", "Two", "Work"), sc("x", "Three", "Work")})), std::nullopt);
    EXPECT_EQ(tree(v.path()), (std::vector<std::string>{"Work/", "Work/one.tv", "Work/three.tv"}));
    // one.tv now holds Two and sorts before three.tv.
    EXPECT_EQ(names_of(load_vault(v.path(), action_title)), (std::vector<std::string>{"Work/Two", "Work/Three"}));
}

TEST(VaultSave, FilesSharingAnIdDoNotMultiplyAndAreAllDeleted) {
    TempDir v;
    // A copied file, and two id-less files whose generated ids coincide.
    put(v / "Work/a.tv", "id: dup\nname: A\n");
    put(v / "Home/a-copy.tv", "id: dup\nname: A copy\n");
    // Both id-less Notes files get the same generated id, from the starter category and the name.
    put(v / "notes.tv", "name: Notes\n");
    put(v / "Starter Shortcuts/notes.tv", "name: Notes\n");
    // Three rounds of load and save: the count stays 4 and no extra file appears.
    for (int round = 0; round < 3; ++round) {
        auto list = load_vault(v.path(), action_title);
        ASSERT_EQ(list.size(), 4u) << round;
        ASSERT_EQ(error_text(save_list(v.path(), list)), std::nullopt);
    }
    // The two Notes files end up as notes.tv and notes-2.tv in Starter Shortcuts, and the vault
    // folder keeps none.
    EXPECT_EQ(tree(v.path()), (std::vector<std::string>{"Home/", "Home/a-copy.tv", "Starter Shortcuts/",
                                                          "Starter Shortcuts/notes-2.tv", "Starter Shortcuts/notes.tv",
                                                          "Work/", "Work/a.tv"}));
    // Deleting an id removes every file that carries it.
    auto list = load_vault(v.path(), action_title);
    // Dropping the two shared ids removes all four files.
    std::erase_if(list, [](const Shortcut& s) { return s.id == "dup" || s.id == "tv-starter-shortcuts-notes"; });
    ASSERT_EQ(error_text(save_list(v.path(), list)), std::nullopt);
    EXPECT_TRUE(load_vault(v.path(), action_title).empty());
}

TEST(VaultSave, LinkedShortcutFilesAreUpdatedThroughTheirLinks) {
    TempDir v, ext;
    put(ext / "shared.tv", "id: s\nname: Shared\n");
    put(v / "Work/b.tv", "id: t\nname: Target\n");
    fs::create_symlink(ext / "shared.tv", v / "Work/shared.tv");
    // A relative link, resolved inside Work, so a.tv and b.tv are two names of one file with one
    // id.
    fs::create_symlink("b.tv", v / "Work/a.tv");  // a second name of b.tv, carrying its id
    auto list = load_vault(v.path(), action_title);
    // File order is a.tv, b.tv, shared.tv: the link a.tv and its target b.tv both load as Target.
    ASSERT_EQ(names_of(list), (std::vector<std::string>{"Work/Target", "Work/Target", "Work/Shared"}));
    // Dropping entry 1 still leaves id t in the list, so no file of t is removed.
    list.erase(list.begin() + 1);
    list[0].name = "Target 2";
    list[1].name = "Shared 2";
    ASSERT_EQ(error_text(save_list(v.path(), list)), std::nullopt);
    // Writes go through the links: both stay links, and the targets, one outside the vault, carry
    // the new names.
    EXPECT_TRUE(fs::is_symlink(v / "Work/shared.tv"));
    EXPECT_TRUE(fs::is_symlink(v / "Work/a.tv"));
    EXPECT_NE(get(ext / "shared.tv").find("name: Shared 2\n"), std::string::npos);
    EXPECT_NE(get(v / "Work/b.tv").find("name: Target 2\n"), std::string::npos);
    // All three files still load.
    EXPECT_EQ(load_vault(v.path(), action_title).size(), 3u);
}

// Deleting a shortcut whose file is a link removes the link; the file it
// points at, which may lie outside the vault, is not the vault's to remove.
TEST(VaultSave, DeletingALinkedShortcutRemovesTheLinkAndKeepsItsTarget) {
    TempDir v, ext;
    put(ext / "shared.tv", "id: s\nname: Shared\n");
    fs::create_directories(v / "Work");
    fs::create_symlink(ext / "shared.tv", v / "Work/shared.tv");
    VaultReading reading = read_vault(v.path(), action_title);
    ASSERT_EQ(reading.shortcuts.size(), 1u);
    const std::string id = "s";
    // The last argument names the id being deleted; the empty list leaves nothing to write.
    ASSERT_EQ(error_text(save_vault(v.path(), {}, reading.files, &id)), std::nullopt);
    // The link is gone and its target is untouched.
    EXPECT_FALSE(fs::is_symlink(v / "Work/shared.tv"));
    EXPECT_EQ(get(ext / "shared.tv"), "id: s\nname: Shared\n");
    EXPECT_TRUE(load_vault(v.path(), action_title).empty());
}

TEST(VaultSave, AtomicWritesKeepModesAndLeaveNoTemporaryFiles) {
    TempDir v;
    // A mask of 027 gives a new file 0666 & ~027 = 0640 and a new folder 0777 & ~027 = 0750.
    mode_t old = ::umask(027);
    ASSERT_EQ(error_text(save_list(v.path(), {sc("a", "A", "Work")})), std::nullopt);
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat((v / "Work/a.tv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat((v / "Work").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ::chmod((v / "Work/a.tv").c_str(), 0600);
    ASSERT_EQ(error_text(save_list(v.path(), {sc("a", "A", "Work")})), std::nullopt);
    ASSERT_EQ(::stat((v / "Work/a.tv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // No temporary file remains beside a.tv.
    EXPECT_EQ(tree(v.path()), (std::vector<std::string>{"Work/", "Work/a.tv"}));
}

// What a killed save left: its own text goes; anything that may hold another
// program's file (a parked name that is not its own file's other name, a
// temporary of earlier versions) is made visible, never removed. Hidden
// folders and names of other patterns are left alone.
TEST(VaultSave, LeftoversOfKilledSavesGoOnlyWhenTheyAreTheSavesOwn) {
    TempDir v;
    ASSERT_EQ(error_text(save_list(v.path(), {sc("a", "A", "Work")})), std::nullopt);
    // As the next test shows, a hidden name's number is its start second times 100000000 plus a
    // count, so numbers from 1 to 44 date from long ago and are past the age bound.
    auto own = [&](const std::string& folder, int n) { return v / (folder + hidden_name(n, HiddenKind::own)); };
    auto parked = [&](const std::string& folder, int n) { return v / (folder + hidden_name(n, HiddenKind::parked)); };
    // Own text alone is removed.
    put(own("Work/", 1), "own 1");
    put(own("Work/", 2), "own 2");
    // The parked name is a hard link to own 2, its own file's other name, so both go.
    fs::create_hard_link(own("Work/", 2), parked("Work/", 2));
    // Parked without its own file: kept and made visible as Work/recovered.tv.
    put(parked("Work/", 3), "theirs 3");
    // Own 4 and parked 4 are separate files: own goes, parked becomes Work/recovered-2.tv.
    put(own("Work/", 4), "own 4");
    put(parked("Work/", 4), "theirs 4");
    // An old-style temporary with text becomes Old/recovered.tv; the empty one is removed.
    put(v / ("Old/" + hidden_name(7, HiddenKind::old_temporary)), "theirs 7");
    put(v / ("Old/" + hidden_name(9, HiddenKind::old_temporary)), "");  // empty: nothing to keep
    // The vault folder is also the configuration folder, written without the
    // save lock: what may be such a write's (or was, in earlier versions) stays.
    put(v / hidden_name(42, HiddenKind::old_temporary), "settings 42");
    put(own("", 43), "settings 43");
    // In the vault folder the own and old-style names stay, but parked 44 still surfaces, as
    // recovered.tv.
    put(parked("", 44), "theirs 44");
    // Hidden folders are not swept, so own 8 stays.
    put(own(".hidden/", 8), "own 8");
    // Names near the patterns but not in them are left.
    for (const char* name : {"Work/.tavrin-x.tmp", "Work/tavrin-5.new", "Work/.tavrin-5.new.keep"}) put(v / name, "");
    ASSERT_EQ(error_text(save_list(v.path(), {sc("a", "A", "Work")})), std::nullopt);
    EXPECT_EQ(tree(v.path()),
              (std::vector<std::string>{".hidden/", ".hidden/" + hidden_name(8, HiddenKind::own),
                                        hidden_name(42, HiddenKind::old_temporary), hidden_name(43, HiddenKind::own), "Old/",
                                        "Old/recovered.tv", "Work/", "Work/.tavrin-5.new.keep", "Work/.tavrin-x.tmp",
                                        "Work/a.tv", "Work/recovered-2.tv", "Work/recovered.tv", "Work/tavrin-5.new",
                                        "recovered.tv"}));
    // theirs 3 took recovered.tv and theirs 4 recovered-2.tv in Work; each other folder starts
    // again at recovered.tv.
    EXPECT_EQ(get(v / "Work/recovered.tv") + "|" + get(v / "Work/recovered-2.tv") + "|" + get(v / "Old/recovered.tv") +
                  "|" + get(v / "recovered.tv"),
              "theirs 3|theirs 4|theirs 7|theirs 44");
}

// A hidden name carries the second its write began: one made less than the
// bound ago, or dated ahead of the clock by less, may be a write still in
// flight in a process the save lock does not reach, and stays as it is.
TEST(VaultSave, LeftoversStayUntilTheyAreOlderThanTheBound) {
    using std::chrono::seconds;
    struct Case {
        const char* name;
        seconds age;
        bool stays;
    };
    const Case cases[] = {
        {"made now", seconds(0), true},
        {"just under the bound", kLeftoverAge - seconds(60), true},
        {"past the bound", kLeftoverAge + seconds(60), false},
        {"a minute ahead of the clock", seconds(-60), true},
        {"far ahead of the clock", -(kLeftoverAge + seconds(60)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir v;
        // The start second is now minus the age, so a negative age dates the name in the future.
        const auto began = static_cast<std::uint64_t>(std::time(nullptr) - c.age.count());
        // Start second times 100000000 plus a count: a start of 1000 would give 100000004321.
        const std::uint64_t n = began * 100000000 + 4321;
        // A save killed after its exchange: its own text, and the file read.
        put(v / ("Work/" + hidden_name(n, HiddenKind::own)), "own");
        put(v / ("Work/" + hidden_name(n, HiddenKind::parked)), "theirs");
        ASSERT_EQ(error_text(save_list(v.path(), {sc("a", "A", "Work")})), std::nullopt);
        // Inside the bound both names stay untouched; past it the own text goes and the parked
        // file surfaces as recovered.tv.
        if (c.stays) {
            EXPECT_EQ(tree(v.path()),
                      (std::vector<std::string>{"Work/", "Work/" + hidden_name(n, HiddenKind::own),
                                                "Work/" + hidden_name(n, HiddenKind::parked), "Work/a.tv"}));
        } else {
            EXPECT_EQ(tree(v.path()), (std::vector<std::string>{"Work/", "Work/a.tv", "Work/recovered.tv"}));
            EXPECT_EQ(get(v / "Work/recovered.tv"), "theirs");
        }
    }
}

// A category folder that is a link is read by the load and written by saves:
// what a killed save left there is swept as in any other.
TEST(VaultSave, LeftoversInALinkedCategoryFolderAreSweptToo) {
    TempDir v, elsewhere;
    fs::create_directory(elsewhere / "Shared");
    // The Linked category lives outside the vault; Again loops back to the vault folder.
    fs::create_directory_symlink(elsewhere / "Shared", v / "Linked");
    fs::create_directory_symlink(v.path(), v / "Again");  // the vault folder itself
    put(v / hidden_name(43, HiddenKind::own), "settings 43");
    put(elsewhere / ("Shared/" + hidden_name(3, HiddenKind::parked)), "theirs 3");
    put(elsewhere / ("Shared/" + hidden_name(4, HiddenKind::own)), "own 4");
    // Linked is swept like any folder: own 4 goes and parked 3 becomes recovered.tv in Shared.
    ASSERT_EQ(error_text(save_list(v.path(), {sc("a", "A", "Work")})), std::nullopt);
    EXPECT_EQ(tree(elsewhere / "Shared"), (std::vector<std::string>{"recovered.tv"}));
    EXPECT_EQ(get(elsewhere / "Shared/recovered.tv"), "theirs 3");
    // Reached again through a link, the vault folder keeps what its own sweep keeps.
    EXPECT_TRUE(exists(v / hidden_name(43, HiddenKind::own)));
}

// File names stay within the system's 255 bytes, the counter's suffix included.
TEST(VaultSave, LongNamesAreCutToFitWithTheirSuffix) {
    TempDir v;
    // 300 bytes of name: the first file is cut to 252 bytes plus ".tv", 255 in all; the second,
    // needing "-2", is cut to 250 so "-2.tv" still fits; 252 y's fit exactly.
    const std::string name(300, 'x');
    ASSERT_EQ(error_text(save_list(v.path(), {sc("a", name, "W"), sc("b", name, "W"), sc("c", std::string(252, 'y'), "W")})),
              std::nullopt);
    EXPECT_EQ(tree(v.path()), (std::vector<std::string>{"W/", "W/" + std::string(250, 'x') + "-2.tv",
                                                         "W/" + std::string(252, 'x') + ".tv",
                                                         "W/" + std::string(252, 'y') + ".tv"}));
    // The -2 file sorts first because "-" precedes "x", so entry 1 is a's file, which kept the
    // full 300-byte name inside.
    EXPECT_EQ(load_vault(v.path(), action_title).at(1).name, name);
}

// A folder whose name no save may use (a backslash) is no category: it blocks
// no save, and its file is left as it is.
TEST(VaultSave, AFolderNamedWithABackslashBlocksNoSave) {
    TempDir v;
    // A folder whose name holds a backslash, with a valid shortcut file inside.
    put(v / "a\\b/odd.tv", "id: odd\nname: Odd\n");
    ASSERT_EQ(error_text(save_list(v.path(), {sc("w", "W", "Work")})), std::nullopt);
    auto list = load_vault(v.path(), action_title);
    // That file is not loaded, its folder being no category.
    EXPECT_EQ(names_of(list), std::vector<std::string>{"Work/W"});
    list.push_back(sc("n", "New", "Work"));
    ASSERT_EQ(error_text(save_list(v.path(), list)), std::nullopt);
    EXPECT_EQ(get(v / "a\\b/odd.tv"), "id: odd\nname: Odd\n");
    // list_subfolders leaves the backslash folder out.
    EXPECT_EQ(list_subfolders(v.path()), std::vector<std::string>{"Work"});
}

TEST(VaultSave, AnEditSavesIntoTheStateVault) {
    TempDir config, vault;
    // Here settings.json holds a one-element array with the vault path, and the edit's file lands
    // in that vault, not in config.
    put(config / "settings.json", "[\"" + vault.path() + "\"]");
    AppState state(config.path());
    ASSERT_EQ(error_text(state.edit_shortcuts([](std::vector<Shortcut>& list) {
                  list.push_back(sc("a", "A", "Work"));
                  return true;
              })),
              std::nullopt);
    EXPECT_TRUE(exists(vault / "Work/a.tv"));
}

// Runs `work` in a child process that can write the vault but not the folder
// `locked` below it: as an unprivileged user owning the rest of the vault when
// the tests run as root, else with `locked` made read-only. Returns what `work`
// returned.
std::string with_locked_folder(const std::string& vault, const std::string& locked,
                               const std::function<std::string()>& work) {
    const bool root = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    // Under root every entry is handed to kNobody via lchown, which changes links rather than
    // their targets, and locked goes to uid 0, so the child running as kNobody can write
    // everything but locked; without root, 0555 alone denies the owner's writes.
    if (root) {
        for (const auto& e : fs::recursive_directory_iterator(vault))
            if (::lchown(e.path().c_str(), kNobody, kNobody) != 0) return "chown failed";
        if (::chown(vault.c_str(), kNobody, kNobody) != 0 || ::chown(locked.c_str(), 0, 0) != 0) return "chown failed";
    }
    ::chmod(locked.c_str(), 0555);
    int fds[2];
    // The pipe carries work's string from the child to the parent.
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Group first, since after dropping the user id setgid would no longer be permitted.
        if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
        std::string out = work();
        // _exit leaves without running the parent's exit handlers and test teardown in the child.
        if (::write(fds[1], out.data(), out.size()) < 0) ::_exit(3);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    // The parent closed its write end, so read returns 0 once the child has exited and the loop
    // ends.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::chmod(locked.c_str(), 0755);
    // By now locked is writable again (0755), which the TempDir's removal needs.
    return out;
}

TEST(VaultSave, ADeleteFailsWhenTheDeletedShortcutsFileStays) {
    TempDir t;
    ::chmod(t.path().c_str(), 0755);  // an unprivileged child must reach the vault
    const std::string v = t / "v";
    // a.tv lands in Work, b.tv in Home.
    ASSERT_EQ(error_text(save_list(v, {sc("a", "A", "Work"), sc("b", "B", "Home")})), std::nullopt);
    put(v + "/Work/copy.tv", "id: b\nname: B copy\n");  // a stray copy of a kept id
    const std::string id = "a";
    // Deleting a while Work is read-only: the deleted id's file cannot go, and that fails the save
    // with the path and system error.
    std::string error = with_locked_folder(v, v + "/Work", [&] {
        return error_text(save_list(v, {sc("b", "B", "Home")}, &id)).value_or("saved");
    });
    EXPECT_EQ(error, "failed to remove " + v + "/Work/a.tv: Permission denied (os error 13)");
    EXPECT_TRUE(exists(v + "/Work/a.tv"));
    // a, b and the copy all still load.
    EXPECT_EQ(names_of(load_vault(v, action_title)).size(), 3u);
    // Other removals stay best-effort: the copy that cannot go fails nothing.
    error = with_locked_folder(v, v + "/Work", [&] {
        return error_text(save_list(v, {sc("b", "B", "Home")})).value_or("saved");
    });
    EXPECT_EQ(error, "saved");
    EXPECT_TRUE(exists(v + "/Work/copy.tv"));
    // A deleted id whose file is already gone is no failure.
    const std::string missing = "zzz";
    EXPECT_EQ(error_text(save_list(v, {sc("b", "B", "Home")}, &missing)), std::nullopt);
}

// A callback that prepares and names the vault, the list to save, the expected error (built from
// the temporary folder, whose path appears in it) and the files expected in W.
struct FailCase {
    const char* name;
    std::function<std::string(const TempDir&)> vault;  // prepares and names the vault folder
    std::vector<Shortcut> list;
    std::function<std::string(const TempDir&)> error;
    std::vector<std::string> written;  // files in <vault>/W afterwards
};

// 300 bytes, too long for one file or folder name.
const std::string kLong(300, 'x');
// Sixteen segments of "/" plus 250 bytes, 4016 bytes of folder path.
const std::string kDeep = [] {
    std::string deep;
    for (int i = 0; i < 16; ++i) deep += "/" + std::string(250, 'd');
    return deep;
}();

class VaultSaveFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(VaultSaveFailure, StopsAtTheFirstErrorAndRemovesNothing) {
    const auto& c = GetParam();
    TempDir t;
    put(t / "blocker", "a regular file");
    std::string vault = c.vault(t);
    // A vault below a regular file cannot be prepared, so only the others get a dropped shortcut
    // in W and a loose moved.tv.
    if (vault.find("blocker") == std::string::npos) {
        put(vault + "/W/dropped.tv", "id: dropped\nname: Dropped\n");
        put(vault + "/moved.tv", "id: m\nname: Moved\n");
    }
    // No list holds id dropped, so a completed save would remove dropped.tv; its presence
    // afterwards shows the save stopped first.
    EXPECT_EQ(error_text(save_list(vault, c.list)), c.error(t));
    if (vault.find("blocker") != std::string::npos) return;
    std::vector<std::string> files;
    // Files written before the error remain: in HiddenCategory m and a are written, b fails, and c
    // after it never is.
    for (const auto& e : fs::directory_iterator(vault + "/W")) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, VaultSaveFailure,
    ::testing::Values(
        FailCase{"VaultUnderAFile", [](const TempDir& t) { return t / "blocker/vault"; }, {sc("a", "A", "W")},
                 [](const TempDir&) { return std::string("failed to create vault dir: Not a directory (os error 20)"); },
                 {}},
        FailCase{"HiddenCategory", [](const TempDir& t) { return t / "v"; },
                 {sc("m", "Moved", "W"), sc("a", "A", "W"), sc("b", "B", " .hidden "), sc("c", "C", "W")},
                 [](const TempDir&) { return std::string("invalid folder name '.hidden'"); },
                 {"a.tv", "dropped.tv", "moved.tv"}},
        FailCase{"SlashInCategory", [](const TempDir& t) { return t / "v"; }, {sc("a", "A", "W"), sc("b", "B", "x/y")},
                 [](const TempDir&) { return std::string("invalid folder name 'x/y'"); }, {"a.tv", "dropped.tv"}},
        FailCase{"BackslashInCategory", [](const TempDir& t) { return t / "v"; }, {sc("b", "B", "x\\y")},
                 [](const TempDir&) { return std::string("invalid folder name 'x\\y'"); }, {"dropped.tv"}},
        FailCase{"CategoryIsAFile",
                 [](const TempDir& t) {
                     // A regular file where the category folder would go; " File " is trimmed to
                     // File.
                     put(t / "v/File", "x");
                     return t / "v";
                 },
                 {sc("a", "A", "W"), sc("b", "B", " File ")},
                 [](const TempDir&) { return std::string("failed to create folder 'File': File exists (os error 17)"); },
                 {"a.tv", "dropped.tv"}},
        FailCase{"CategoryTooLong", [](const TempDir& t) { return t / "v"; }, {sc("b", "B", kLong)},
                 [](const TempDir&) {
                     // kLong as a category makes a folder name the system refuses.
                     return "failed to create folder '" + kLong + "': File name too long (os error 36)";
                 },
                 {"dropped.tv"}},
        FailCase{"NotUtf8", [](const TempDir& t) { return t / "v"; }, {sc("a", "A", "W"), sc("b", "\xFF", "W")},
                 [](const TempDir&) { return std::string("failed to serialize shortcut: text is not valid UTF-8"); },
                 {"a.tv", "dropped.tv"}},
        // A folder path so long that the third file's full path passes the system's limit.
        FailCase{"ThirdFileTooLong", [](const TempDir& t) { return t / ("v\xFF" + kDeep); },
                 {sc("a", "A", "W"), sc("b", "B", "W"), sc("c", kLong, "W")},
                 [](const TempDir& t) {
                     // The folder name holds a byte that is not UTF-8, which the message spells
                     // with the bytes shown here rather than as on disk; the file name is kLong's
                     // first 252 bytes plus ".tv".
                     return "failed to write " + t.path() + "/v\xEF\xBF\xBD" + kDeep + "/W/" + kLong.substr(0, 252) +
                            ".tv: File name too long (os error 36)";
                 },
                 {"a.tv", "b.tv", "dropped.tv"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
