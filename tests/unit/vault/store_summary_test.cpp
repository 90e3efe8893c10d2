// The partial reads (summaries for listings, one shortcut by id or name) must
// see the vault exactly as the full load does: same files, order and values.
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "actions/catalogue.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "vault/store.h"

namespace {

using namespace tavrin;
using tavrin::testing::put;
using tavrin::testing::TempDir;
namespace fs = std::filesystem;

std::vector<ShortcutSummary> summaries_of(const std::vector<Shortcut>& list) {
    std::vector<ShortcutSummary> out;
    for (const auto& s : list) out.push_back(summary_of(s));
    return out;
}

const Shortcut* first_match(const std::vector<Shortcut>& list, const std::string& text) {
    for (const auto& s : list)
        if (s.id == text || s.name == text) return &s;
    return nullptr;
}

// Links, special files, unreadable and odd files, generated ids, repeated ids
// and names: whatever the full load makes of it, the partial reads must too.
void fill_messy_vault(const TempDir& v, const TempDir& ext) {
    put(v / "b.tv", "id: b\nname: Both\nsteps:\n- type: text\n- type: count\n");
    put(v / "a.tv", "name: No Id\ndescription: ''\n");
    put(v / ".hidden.tv", "id: h\nname: Hidden\ndescription: null\n");
    put(v / "broken.tv", "name: [\n");
    put(v / "noname.tv", "id: q\n");
    put(v / "bad-step.tv", "id: bs\nname: BadStep\nsteps:\n- title: no type\n");
    put(v / "dup-param.tv", "id: dp\nname: DupParam\nsteps:\n- type: t\n  params: {k: 1, k: 2}\n");
    put(v / "two-docs.tv", "name: one\n---\nname: two\n");
    put(v / "alias.tv", "id: &i Both\nname: *i\nsteps: [{type: a}, {type: b}, {type: c}]\n");
    put(v / "a.TV", "name: Upper\n");
    fs::create_directory(v / "dir.tv");
    ASSERT_EQ(::mkfifo((v / "fifo.tv").c_str(), 0600), 0);
    put(ext / "real.tv", "id: r\nname: Linked File\n");
    fs::create_symlink(ext / "real.tv", v / "link.tv");
    fs::create_symlink(v / "nothing.tv", v / "dangling.tv");
    put(ext / "dir/in.tv", "id: l\nname: In Linked Folder\n");
    fs::create_directory_symlink(ext / "dir", v / "Linked");
    put(v / "Work/one.tv", "id: same\nname: One\ndescription: |\n  two\n  lines\n");
    put(v / "Work/two.tv", "id: same\nname: Two\n");
    put(v / "Work/named-b.tv", "id: other\nname: b\n");
    put(v / "Work/deeper/x.tv", "id: deep\nname: Deep\n");
    put(v / ".trash/t.tv", "id: t\nname: T\n");
    put(v / "back\\slash/s.tv", "id: s\nname: S\n");
    put(v / "\xFF\xFE/x.tv", "id: x\nname: X\n");
    put(v / "Home/\xFF.tv", "name: Notes\nsteps:\n- type: text\n");
}

TEST(VaultPartialReads, SummariesListWhatTheFullLoadLists) {
    TempDir v, ext;
    fill_messy_vault(v, ext);
    const auto full = load_vault(v.path(), action_title);
    ASSERT_GE(full.size(), 8u);
    EXPECT_EQ(load_vault_summaries(v.path()), summaries_of(full));
    EXPECT_EQ(load_vault_summaries(v.path() + "//"), summaries_of(load_vault(v.path() + "//", action_title)));
    EXPECT_TRUE(load_vault_summaries(v / "missing").empty());
    EXPECT_TRUE(load_vault_summaries(v / "b.tv").empty());
}

TEST(VaultPartialReads, FindGivesTheFirstMatchOfTheFullLoad) {
    TempDir v, ext;
    fill_messy_vault(v, ext);
    const auto full = load_vault(v.path(), action_title);
    // "b" is an id in the vault folder and a name in Work; "Both" a name and,
    // through an alias, an id; "same" an id twice; the rest unreadable or absent.
    for (const std::string text : {"b", "Both", "same", "One", "Two", "tv-starter-shortcuts-no-id", "No Id",
                                   "tv-home-notes", "l", "In Linked Folder", "r", "h", "q", "bs", "dp", "one",
                                   "Upper", "deep", "t", "s", "x", "", "nothing"}) {
        const Shortcut* want = first_match(full, text);
        const auto got = find_vault_shortcut(v.path(), text, action_title);
        ASSERT_EQ(got.has_value(), want != nullptr) << text;
        if (want) {
            EXPECT_EQ(*got, *want) << text;
        }
    }
}

TEST(VaultPartialReads, AnEmptyVaultImportsTheOldListForEither) {
    const char* list = R"([
      {"id": "sc-1", "name": "Mail", "icon": "", "color": "red", "actionsCount": 9, "description": null,
       "category": " Work ", "steps": [{"id": "custom", "type": "text", "title": "", "value": "hi"}]}])";
    {
        TempDir v;
        put(v / "broken.tv", "name: [\n");
        put(v / "shortcuts.json", list);
        const auto summaries = load_vault_summaries(v.path());
        ASSERT_EQ(summaries.size(), 1u);
        EXPECT_EQ(summaries[0], (ShortcutSummary{"sc-1", "Mail", std::nullopt, " Work ", 9}));
        // Imported now: the files are what is read from here on.
        EXPECT_EQ(load_vault_summaries(v.path()), summaries_of(load_vault(v.path(), action_title)));
    }
    {
        TempDir v;
        put(v / "shortcuts.json", list);
        const auto found = find_vault_shortcut(v.path(), "Mail", action_title);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->steps.at(0).id, "custom");  // as the list holds it, like the full load's import
        EXPECT_EQ(found->actionsCount, 9u);
        EXPECT_FALSE(find_vault_shortcut(v.path(), "Other", action_title));
    }
}

}  // namespace
