// Loading the vault's shortcuts and saving them back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "vault/app_state.h"
#include "vault/records.h"
#include "vault/save_lock.h"  // VaultSaveLock: held by callers from their reload to the end of a save

namespace tavrin {

// Full paths of the shortcut files directly in `folder`, sorted by name (bytes).
std::vector<std::string> list_tv_files(const std::string& folder);
// Names of the category folders directly in `folder`, sorted (bytes).
std::vector<std::string> list_subfolders(const std::string& folder);

// Every shortcut of the current vault, in load order. Never fails.
std::vector<Shortcut> load_shortcuts(AppState& state);
std::vector<Shortcut> load_vault(const std::string& vault_dir);
// What load_vault gives, as summaries: the same shortcuts in the same order,
// read without keeping their steps.
std::vector<ShortcutSummary> load_vault_summaries(const std::string& vault_dir);
// The first shortcut of load_vault's list whose id or name equals `text`, read
// without keeping the others.
std::optional<Shortcut> find_vault_shortcut(const std::string& vault_dir, std::string_view text);

// With `deleted_id` (a shortcut that the list no longer holds) a file of that
// id that cannot be removed fails the save with the system's reason; other
// removals stay best-effort.
Status save_shortcuts(AppState& state, const std::vector<Shortcut>& shortcuts,
                      const std::string* deleted_id = nullptr);
Status save_vault(const std::string& vault_dir, const std::vector<Shortcut>& shortcuts,
                  const std::string* deleted_id = nullptr);

}  // namespace tavrin
