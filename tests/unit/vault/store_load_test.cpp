/*
 * Exercises how a vault folder is read: which entries list_tv_files and list_subfolders accept,
 * the order and categories load_vault gives, how a legacy shortcuts.json is imported when no
 * shortcut file is readable, and that a big vault still loads in order. Each test builds a fresh
 * TempDir, writes files with put, and compares results flattened by small helpers into strings
 * such as "id@category". The import test that races a save holds a VaultSaveLock and uses
 * wait_for_lock_waiter on the vault's lock file before writing the other save's file and releasing
 * the lock.
 */
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "actions/catalogue.h"
#include "status_text.h"

#include "vault/app_state.h"
#include "vault/save_lock.h"
#include "vault/store.h"
#include "support/files.h"
#include "support/saved_vault.h"
#include "lock_waiters.h"
#include "support/temp_dir.h"

namespace {

using namespace tavrin;
using tavrin::testing::error_text;
using tavrin::testing::exists;
using tavrin::testing::get;
using tavrin::testing::put;
using tavrin::testing::save_list;
using tavrin::testing::TempDir;
using tavrin::testing::wait_for_lock_waiter;
namespace fs = std::filesystem;

// Minimal shortcut text that loads: tv("a", "A") gives "id: a\nname: A\nsteps: []\n".
std::string tv(const std::string& id, const std::string& name) {
    return "id: " + id + "\nname: " + name + "\nsteps: []\n";
}

// Flattens each shortcut to "id@category" so one vector comparison checks order, ids and
// categories together, e.g. "x@Zeta".
std::vector<std::string> ids(const std::vector<Shortcut>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id + "@" + s.category);
    return out;
}

// Keeps only the last path component, so listings compare without the temporary folder's path.
std::vector<std::string> names_in(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(fs::path(p).filename().string());
    return out;
}

TEST(VaultListing, WhichFilesAreShortcutFiles) {
    TempDir v;
    // Per the expectation, accepted names end in lowercase ".tv" after a non-empty stem, hidden or
    // not, valid UTF-8 or not; ".tv" alone, "a.TV" and names with text after ".tv" are refused.
    for (const char* n : {"b.tv", "a.tv", "B.tv", ".a.tv", ".tv", "a.TV", "a.tv.bak", "tv", "x.tv~", "\xFF.tv", "a..tv"})
        put(v / n, tv("i", "n"));
    // A folder, a dangling link and a link to a folder are refused though named with .tv; only
    // link.tv, which reaches a regular file, is listed.
    fs::create_directory(v / "dir.tv");
    put(v / "elsewhere/target", tv("t", "t"));
    fs::create_symlink(v / "elsewhere/target", v / "link.tv");
    fs::create_symlink(v / "missing", v / "dangling.tv");
    fs::create_directory_symlink(v / "elsewhere", v / "dirlink.tv");

    // Sorted by bytes: "." before uppercase before lowercase, and the 0xFF byte last; "a..tv"
    // precedes "a.tv" because its third byte '.' sorts before 't'.
    EXPECT_EQ(names_in(list_tv_files(v.path())),
              (std::vector<std::string>{".a.tv", "B.tv", "a..tv", "a.tv", "b.tv", "link.tv", "\xFF.tv"}));
    // A path that is a file, or that does not exist, gives an empty list rather than an error.
    EXPECT_EQ(list_tv_files(v / "a.tv"), std::vector<std::string>{});
    EXPECT_EQ(list_tv_files(v / "nowhere"), std::vector<std::string>{});
    // Entries are full paths, so the first is the vault path joined with ".a.tv".
    EXPECT_EQ(list_tv_files(v.path()).front(), v / ".a.tv");  // full paths
}

TEST(VaultListing, WhichFoldersAreCategories) {
    TempDir v;
    // Hidden folders, names that are not valid UTF-8, plain files and dangling links are left out;
    // a link to a folder counts like a real folder.
    for (const char* n : {"Zeta", "alpha", ".trash", "\xFF\xFE", "Work Stuff", "Caf\xC3\xA9"}) fs::create_directory(v / n);
    put(v / "file", "x");
    put(v / "elsewhere/x", "x");
    fs::create_directory_symlink(v / "elsewhere", v / "Linked");
    fs::create_symlink(v / "missing", v / "Dangling");
    // Byte order again, so every name starting with an uppercase letter precedes "alpha".
    EXPECT_EQ(list_subfolders(v.path()),
              (std::vector<std::string>{"Caf\xC3\xA9", "Linked", "Work Stuff", "Zeta", "alpha", "elsewhere"}));
    EXPECT_TRUE(list_subfolders(v / "nowhere").empty());
}

// Loose files in the vault folder take the starter category and come first, by file name so
// ".hidden.tv" leads; the Starter Shortcuts folder's file follows them, then the other folders in
// byte order, putting Zeta ahead of alpha.
TEST(VaultLoad, OrderAndCategories) {
    TempDir v;
    put(v / "b.tv", tv("b", "B"));
    put(v / "a.tv", tv("a", "A"));
    put(v / "Zeta/x.tv", tv("x", "X"));
    put(v / "alpha/y.tv", tv("y", "Y"));
    put(v / "Starter Shortcuts/s.tv", tv("s", "S"));
    // None of the rest loads: a file two levels deep, the hidden .trash folder, an uppercase .TV
    // suffix, unparsable text and a file without a name are all passed over, so Work yields
    // nothing.
    put(v / "Work/old/deep.tv", tv("deep", "D"));
    put(v / ".trash/t.tv", tv("t", "T"));
    put(v / "Work/notes.TV", tv("upper", "U"));
    put(v / "Work/broken.tv", "name: [\n");
    put(v / "Work/noname.tv", "id: q\n");
    put(v / ".hidden.tv", tv("h", "H"));
    // shortcuts.json adds nothing to the result here.
    put(v / "shortcuts.json", "[]");
    EXPECT_EQ(ids(load_vault(v.path(), action_title)),
              (std::vector<std::string>{"h@Starter Shortcuts", "a@Starter Shortcuts", "b@Starter Shortcuts",
                                        "s@Starter Shortcuts", "x@Zeta", "y@alpha"}));
}

// A file link loads as a starter shortcut, a dangling one is skipped, a linked folder becomes the
// category "Linked", and two files sharing an id both load in file-name order, so "One" precedes
// "Two".
TEST(VaultLoad, LinksAndDuplicateIds) {
    TempDir v, ext;
    put(ext / "real.tv", tv("r", "R"));
    fs::create_symlink(ext / "real.tv", v / "link.tv");
    fs::create_symlink(v / "nothing.tv", v / "dangling.tv");
    put(ext / "dir/in.tv", tv("l", "L"));
    fs::create_directory_symlink(ext / "dir", v / "Linked");
    put(v / "Work/one.tv", tv("same", "One"));
    put(v / "Work/two.tv", tv("same", "Two"));
    auto list = load_vault(v.path(), action_title);
    EXPECT_EQ(ids(list), (std::vector<std::string>{"r@Starter Shortcuts", "l@Linked", "same@Work", "same@Work"}));
    EXPECT_EQ(list[2].name, "One");
    EXPECT_EQ(list[3].name, "Two");
}

TEST(VaultLoad, NonUtf8NamesAndIdsFollowThePositions) {
    TempDir v;
    // The folder with invalid bytes is no category, so its file is never read; the file whose own
    // name is invalid still loads.
    put(v / "\xFF\xFE/x.tv", tv("hidden-by-name", "X"));
    put(v / "Work/\xFF.tv", "name: Notes\nsteps:\n- type: text\n- type: count\n");
    auto list = load_vault(v.path(), action_title);
    ASSERT_EQ(list.size(), 1u);
    // The missing id is built from the category and the name field, not the file name: Work and
    // Notes give "tv-work-notes".
    EXPECT_EQ(list[0].id, "tv-work-notes");
    // Missing step ids are numbered by position, the second step getting "step-2", and
    // actionsCount is the step count, here 2.
    EXPECT_EQ(list[0].steps.at(1).id, "step-2");
    EXPECT_EQ(list[0].actionsCount, 2u);
}

// As editors elsewhere save them: a byte order mark first, CRLF or not.
TEST(VaultLoad, FilesStartingWithAByteOrderMarkAreListedLoadedAndSaved) {
    TempDir v;
    const std::string lf = "\xEF\xBB\xBFid: bom-1\nname: Saved by Notepad\nsteps:\n- type: text\n  value: hi\n";
    const std::string crlf =
        "\xEF\xBB\xBFid: bom-2\r\nname: With CRLF\r\nsteps:\r\n- type: text\r\n  title: Say\r\n  value: hi\r\n";
    put(v / "Work/notepad.tv", lf);
    put(v / "Work/crlf.tv", crlf);
    auto list = load_vault(v.path(), action_title);
    // crlf.tv sorts before notepad.tv, so bom-2 comes first; neither the mark nor the carriage
    // returns end up in the values.
    ASSERT_EQ(ids(list), (std::vector<std::string>{"bom-2@Work", "bom-1@Work"}));
    EXPECT_EQ(list[1].name, "Saved by Notepad");
    EXPECT_EQ(list[1].steps.at(0).value, "hi");
    std::vector<std::string> listed;
    // load_vault_summaries reads the same files into ids, categories and names and must agree with
    // the full load.
    for (const auto& s : load_vault_summaries(v.path())) listed.push_back(s.id + "@" + s.category + "/" + s.name);
    EXPECT_EQ(listed, (std::vector<std::string>{"bom-2@Work/With CRLF", "bom-1@Work/Saved by Notepad"}));

    // An edit rewrites the file in its place, without the mark; the other file is left alone.
    list[1].name = "Edited";
    ASSERT_EQ(error_text(save_list(v.path(), list)), std::nullopt);
    // rfind at position 0 checks that the file now starts with the id line, with no mark before
    // it.
    EXPECT_EQ(get(v / "Work/notepad.tv").rfind("id: bom-1\nname: Edited\n", 0), 0u) << get(v / "Work/notepad.tv");
    // The unedited file keeps its mark and CRLF endings byte for byte.
    EXPECT_EQ(get(v / "Work/crlf.tv"), crlf);
    EXPECT_EQ(ids(load_vault(v.path(), action_title)), (std::vector<std::string>{"bom-2@Work", "bom-1@Work"}));
    // Still two entries: the rewrite left no temporary file and made no second file.
    EXPECT_EQ(std::distance(fs::directory_iterator(v / "Work"), fs::directory_iterator()), 2);
}

TEST(VaultLoad, EmptyOrMissingVaultCreatesNothing) {
    TempDir v;
    // Neither an empty folder nor a missing path yields shortcuts, and the load creates neither
    // the missing folder nor any file, a lock file included, in the empty one.
    EXPECT_TRUE(load_vault(v.path(), action_title).empty());
    EXPECT_TRUE(load_vault(v / "missing", action_title).empty());
    EXPECT_FALSE(exists(v / "missing"));
    EXPECT_TRUE(fs::is_empty(v.path()));
}

TEST(VaultLoad, LoadShortcutsUsesTheStateVault) {
    TempDir config, vault;
    // vaultDir in settings.json picks the vault, so the config folder's own Work/c.tv is not read.
    put(config / "settings.json", "{\"vaultDir\": \"" + vault.path() + "\"}");
    put(vault / "Work/a.tv", tv("a", "A"));
    put(config / "Work/c.tv", tv("c", "C"));
    AppState state(config.path());
    EXPECT_EQ(ids(load_shortcuts(state)), std::vector<std::string>{"a@Work"});
    // Without settings the config folder itself is the vault, and c.tv is found.
    fs::remove(config / "settings.json");
    AppState fallback(config.path());
    EXPECT_EQ(ids(load_shortcuts(fallback)), std::vector<std::string>{"c@Work"});
}

// Two records: the first has a padded category, an actionsCount that does not match its single
// step, its own step id and an empty step title; the second has an empty category.
const char* kLegacyTwo = R"([
  {"id": "sc-1", "name": "Mail", "icon": "", "color": "red", "actionsCount": 9, "description": null,
   "category": " Work ", "steps": [{"id": "custom", "type": "text", "title": "", "value": "hi"}]},
  {"id": "sc-2", "name": "Root", "icon": "i", "color": "c", "actionsCount": 0, "category": "", "steps": []}
])";

TEST(LegacyImport, WritesTheListAndReturnsItAsTheJsonHoldsIt) {
    TempDir v;
    put(v / "shortcuts.json", kLegacyTwo);
    // The first load imports the list and returns the records as parsed, without the normalising a
    // file load applies.
    auto first = load_vault(v.path(), action_title);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].category, " Work ");
    EXPECT_EQ(first[0].actionsCount, 9u);
    EXPECT_EQ(first[0].steps.at(0).id, "custom");
    EXPECT_EQ(first[0].steps.at(0).title, "");
    // Files go to the trimmed category, and to Starter Shortcuts for the empty one, named from the
    // shortcut names; shortcuts.json itself stays as it was.
    EXPECT_TRUE(exists(v / "Work/mail.tv"));
    EXPECT_TRUE(exists(v / "Starter Shortcuts/root.tv"));
    EXPECT_EQ(get(v / "shortcuts.json"), kLegacyTwo);

    // Files now exist, so this load reads them instead of importing again: Starter Shortcuts sorts
    // before Work, actionsCount is recounted to 1, the step is renumbered "step-1", its empty
    // title becomes "Text" and the empty icon "command".
    auto second = load_vault(v.path(), action_title);
    EXPECT_EQ(ids(second), (std::vector<std::string>{"sc-2@Starter Shortcuts", "sc-1@Work"}));
    EXPECT_EQ(second[1].actionsCount, 1u);
    EXPECT_EQ(second[1].steps.at(0).id, "step-1");
    EXPECT_EQ(second[1].steps.at(0).title, "Text");
    EXPECT_EQ(second[1].icon, "command");
}

TEST(LegacyImport, RunsWhenNoShortcutFileIsReadable) {
    TempDir v;
    // Neither file loads, one not parsing and the other lacking a name, so the import still runs.
    put(v / "bad.tv", "not: [valid\n");
    put(v / "Work/mail.tv", "id: x\n");  // no name: unreadable, and its name is passed over
    put(v / "shortcuts.json", kLegacyTwo);
    EXPECT_EQ(load_vault(v.path(), action_title).size(), 2u);
    EXPECT_EQ(get(v / "bad.tv"), "not: [valid\n");
    EXPECT_EQ(get(v / "Work/mail.tv"), "id: x\n");
    // mail.tv is taken by the unreadable file, so the imported Mail shortcut is written as
    // mail-2.tv, and neither unreadable file is changed.
    EXPECT_TRUE(exists(v / "Work/mail-2.tv"));
}

// The import is a save: it waits for a save in progress, and once that save's
// files are there it finds them instead of importing the list next to them.
TEST(LegacyImport, WaitsForARunningSaveAndThenFindsItsFiles) {
    TempDir v;
    put(v / "shortcuts.json", kLegacyTwo);
    // Holding the save lock makes the loading thread's import wait behind it.
    auto saver = std::make_unique<VaultSaveLock>(v.path());
    std::vector<Shortcut> seen;
    std::thread reader([&] { seen = load_vault(v.path(), action_title); });
    // The file written next stands for the other save's output and appears while that save still
    // holds the lock.
    const bool waited = wait_for_lock_waiter(v / ".tavrin.lock");
    put(v / "Work/x.tv", "id: x\nname: X\n");  // what the other save writes
    // Releasing the lock lets the reader go on; it now sees Work/x.tv and imports nothing.
    saver.reset();
    reader.join();
    // Asserted only after join: a failing ASSERT returns at once, and destroying a still-joinable
    // std::thread calls std::terminate.
    ASSERT_TRUE(waited);
    EXPECT_EQ(ids(seen), std::vector<std::string>{"x@Work"});
    // No imported file and no starter folder appear, so the import was skipped, not merely run
    // after the save.
    EXPECT_FALSE(exists(v / "Work/mail.tv"));
    EXPECT_FALSE(exists(v / "Starter Shortcuts"));
}

TEST(LegacyImport, AFailedWriteReturnsNothingAndKeepsWhatWasWritten) {
    TempDir v;
    // The second record's category holds a slash, so the import fails part way.
    put(v / "shortcuts.json", R"([
      {"id": "a", "name": "A", "icon": "", "color": "", "actionsCount": 0, "category": "W", "steps": []},
      {"id": "b", "name": "B", "icon": "", "color": "", "actionsCount": 0, "category": "x/y", "steps": []}])");
    // A failed import returns nothing, but a.tv, written before the failure, stays; the next load
    // reads it and, having a readable file, does not import again.
    EXPECT_TRUE(load_vault(v.path(), action_title).empty());
    EXPECT_EQ(ids(load_vault(v.path(), action_title)), std::vector<std::string>{"a@W"});
}

TEST(LegacyImport, InvalidListsGiveNothingAndWriteNothing) {
    const std::string record =
        R"({"id": "a", "name": "A", "icon": "", "color": "", "actionsCount": 0, "category": "W", "steps": []})";
    // Each text must be refused whole: an empty array, a trailing comma, a leading byte order mark
    // (accepted in .tv files, not here), a bare object, trailing text, a record without category,
    // a non-object element and a string that is not valid UTF-8.
    const std::vector<std::string> texts = {
        "[]",
        "[" + record + ",]",
        "\xEF\xBB\xBF[" + record + "]",
        record,
        "[" + record + "] x",
        R"([{"id": "a", "name": "A", "icon": "", "color": "", "actionsCount": 0, "steps": []}])",
        "[" + record + ", 5]",
        "[\"\xFF\"]",
    };
    for (const auto& text : texts) {
        // A fresh vault per text keeps one case's files from hiding another's.
        TempDir v;
        put(v / "shortcuts.json", text);
        EXPECT_TRUE(load_vault(v.path(), action_title).empty()) << text;
        EXPECT_FALSE(exists(v / "W")) << text;
    }
    TempDir v;
    // A folder named shortcuts.json is no list either.
    fs::create_directory(v / "shortcuts.json");
    EXPECT_TRUE(load_vault(v.path(), action_title).empty());
}

// A list that is no regular file, or is past the bound, counts as none at
// once: nothing waits on it (a FIFO without a writer, /dev/zero without an
// end), and nothing is written or locked. A list at the bound is imported.
TEST(LegacyImport, AListThatIsNoRegularFileOrTooLargeCountsAsNone) {
    const std::string record =
        R"([{"id": "a", "name": "A", "icon": "", "color": "", "actionsCount": 0, "category": "W", "steps": []}])";
    // Pads the record with spaces to exactly size bytes, so padded(kMaxLegacyListSize) is a list
    // exactly at the bound.
    const auto padded = [&](std::uint64_t size) { return record + std::string(size - record.size(), ' '); };
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool imported;
    };
    // The two size cases bracket the bound by one byte; only the list of exactly
    // kMaxLegacyListSize bytes imports.
    const Case cases[] = {
        {"one byte past the bound", [&](const std::string& p) { put(p, padded(kMaxLegacyListSize + 1)); }, false},
        {"at the bound", [&](const std::string& p) { put(p, padded(kMaxLegacyListSize)); }, true},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
        {"link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir v;
        c.make(v / "shortcuts.json");
        EXPECT_EQ(ids(load_vault(v.path(), action_title)),
                  c.imported ? std::vector<std::string>{"a@W"} : std::vector<std::string>{});
        // An import writes W and lock files, so the listing check applies only to the refused
        // cases.
        if (c.imported) continue;
        std::vector<std::string> entries;
        for (const auto& e : fs::directory_iterator(v.path())) entries.push_back(e.path().filename().string());
        // Nothing but the list itself: no folder and no lock file.
        EXPECT_EQ(entries, std::vector<std::string>{"shortcuts.json"});
    }
}

}  // namespace

namespace {

// Big vaults are read and parsed on several threads, a group of folders at a
// time: the list must still come out in load order, broken files skipped
// wherever they fall. Two big folders, and many small ones (more than one group
// holds) beside files in the vault folder itself.
TEST(VaultLoadOrder, ABigVaultLoadsInOrderAcrossGroupsAndThreads) {
    // Each layout gives a file count and a map from index to category, the empty category meaning
    // the vault folder itself.
    struct Layout {
        int files;
        std::string (*category)(int i);
    };
    // The first layout puts 1200 files in A and 1300 in B; the second keeps s00000 to s00039 in
    // the vault folder and groups seven per folder from c005 (i = 40) to c099 (i = 699), 95
    // folders.
    const Layout layouts[] = {
        {2500, [](int i) -> std::string { return i < 1200 ? "A" : "B"; }},
        {700, [](int i) -> std::string {
             // Sixteen bytes hold "c", three digits and the terminator with room to spare.
             char folder[16];
             std::snprintf(folder, sizeof folder, "c%03d", i / 7);
             return i < 40 ? "" : folder;
         }},
    };
    for (const Layout& layout : layouts) {
        TempDir v;
        std::vector<std::string> want;
        char name[32];
        for (int i = 0; i < layout.files; ++i) {
            const std::string category = layout.category(i);
            // Five-digit zero padding makes byte order match numeric order, so creation order is
            // also the expected load order; the folder names and A before B keep that true across
            // folders.
            std::snprintf(name, sizeof name, "s%05d", i);
            const std::string path = v / ((category.empty() ? "" : category + "/") + name + ".tv");
            // Every index with remainder 5 modulo 97 (5, 102, 199, ...) gets unparsable text and
            // is left out of want, so broken files fall in many groups.
            if (i % 97 == 5) {
                put(path, "id: [broken\n");
                continue;
            }
            put(path, tv(name, name));
            // Files in the vault folder itself load under kStarterCategory, and having the lowest
            // indices they lead want as loose files lead the load.
            want.push_back(std::string(name) + "@" + (category.empty() ? kStarterCategory : category));
        }
        EXPECT_EQ(ids(load_vault(v.path(), action_title)), want);

        std::vector<std::string> summaries;
        // The summaries must give the same order and the same gaps as the full load.
        for (const auto& s : load_vault_summaries(v.path())) summaries.push_back(s.id + "@" + s.category);
        EXPECT_EQ(summaries, want);
    }
}

}  // namespace
