// Loading the vault's shortcuts; saving them back goes through AppState.
#pragma once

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

// One shortcut file as a reading found it.
struct FileAsRead {
    std::string path;  // as joined from the vault's path
    // The file read (through a link, its target); nullopt when it changed
    // while read, so that it never counts as unchanged since.
    std::optional<FileStamp> stamp;
    std::string bytes;  // what the file held
    Shortcut record;    // what the reading made of them
};

// Where one reading of a vault found its shortcuts: what a save of the list it
// gave works from (save_vault, vault_save.h).
struct VaultFiles {
    // Every file of an id, in load order (vault folder first, then the
    // category folders by name, each by file name).
    std::map<std::string, std::vector<FileAsRead>> by_id;
    // Shortcut files that could not be read or parsed, as joined from the vault's path.
    std::vector<std::string> unreadable;
};

// The largest legacy shortcuts.json imported, as large as one shortcut file
// may be; a larger one, or one that is not a regular file, counts as none.
inline constexpr std::uint64_t kMaxLegacyListSize = std::uint64_t{16} << 20;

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
// load_vault without the legacy import: an empty vault gives the empty list
// and nothing is written.
std::vector<Shortcut> load_vault_files(const std::string& vault_dir, StepTitleFn titles);
// What load_vault gives, as summaries: the same shortcuts in the same order,
// read without keeping their steps.
std::vector<ShortcutSummary> load_vault_summaries(const std::string& vault_dir);
// The first shortcut of load_vault's list whose id or name equals `text`, read
// without keeping the others.
std::optional<Shortcut> find_vault_shortcut(const std::string& vault_dir, std::string_view text, StepTitleFn titles);

}  // namespace tavrin
