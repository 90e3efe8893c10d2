// Loading the vault's shortcuts; saving them back goes through AppState.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"  // FileStamp
#include "vault/records.h"
#include "vault/tv_format.h"  // StepTitleFn

namespace tavrin {

// Full paths of the shortcut files directly in `folder`, sorted by name (bytes).
std::vector<std::string> list_tv_files(const std::string& folder);
// Names of the category folders directly in `folder`, sorted (bytes).
std::vector<std::string> list_subfolders(const std::string& folder);
// The folder a save puts `s` in: its category trimmed, else the starter folder.
std::string shortcut_folder(const Shortcut& s);

// What a text is, in short: equal digests mean equal texts (a 64-bit hash
// and the length both agree).
struct TextDigest {
    std::uint64_t hash = 0;
    std::size_t size = 0;

    bool operator==(const TextDigest&) const = default;
};
TextDigest digest_of(std::string_view text);

// One shortcut file as a reading found it.
struct ReadFile {
    std::string path;  // as joined from the vault's path
    // The file read (through a link, its target); nullopt when it changed
    // while read, so that it never counts as unchanged since.
    std::optional<FileStamp> stamp;
    TextDigest bytes;  // what the file held
    // The digest of the text a save writes for the shortcut read, unchanged:
    // known for a file a save wrote. For a file read it is worked out from
    // `text` only when needed, when another program changed the file before a
    // save could write it; every other save would pay for a render it never uses.
    std::optional<TextDigest> record;
    std::string text;      // what the file held, while `record` is unknown
    std::string category;  // the folder it was read in, for reading `text` again
};

// Where one reading of a vault found its shortcuts. A save works from the
// reading its list came from: it touches only files this reading saw, and
// only while they are still as this reading saw them; it leaves the files
// this reading could not read as they are.
struct VaultFiles {
    // Every file of an id, in load order (vault folder first, then the
    // category folders by name, each by file name).
    std::map<std::string, std::vector<ReadFile>> by_id;
    // Shortcut files that could not be read or parsed, as joined from the vault's path.
    std::vector<std::string> unreadable;
    StepTitleFn titles = nullptr;  // what the reading titled untitled steps with
};

struct VaultReading {
    std::vector<Shortcut> shortcuts;
    VaultFiles files;
};

// Every shortcut of the vault, in load order, and where each was read. Never
// fails. Untitled steps are titled by `titles` (tv_format.h). An empty vault
// imports its legacy list, which the reading then holds, as the list's JSON
// has it, with the files just written.
VaultReading read_vault(const std::string& vault_dir, StepTitleFn titles);
// read_vault's shortcuts.
std::vector<Shortcut> load_vault(const std::string& vault_dir, StepTitleFn titles);
// What load_vault gives, as summaries: the same shortcuts in the same order,
// read without keeping their steps.
std::vector<ShortcutSummary> load_vault_summaries(const std::string& vault_dir);
// The first shortcut of load_vault's list whose id or name equals `text`, read
// without keeping the others.
std::optional<Shortcut> find_vault_shortcut(const std::string& vault_dir, std::string_view text, StepTitleFn titles);

}  // namespace tavrin
