#include "vault/app_state.h"

#include <utility>

#include "core/fs.h"
#include "core/sys_error.h"
#include "vault/config_files.h"
#include "vault/save_lock.h"
#include "vault/store.h"
#include "vault/vault_save.h"

namespace tavrin {

AppState::AppState(std::string dir, StepTitleFn titles)
    : config_dir_(std::move(dir)),
      step_titles_(titles),
      vault_path_(read_vault_setting(config_dir_).value_or(config_dir_)) {}

std::string AppState::vault_dir() const {
    std::lock_guard lock(vault_lock_);
    return vault_path_;
}

void AppState::set_vault_dir(std::string path) {
    std::lock_guard lock(vault_lock_);
    vault_path_ = std::move(path);
}

void AppState::read_ahead(std::time_t settle_seconds) noexcept {
    try {
        std::lock_guard cache(cache_lock_);
        if (!loaded_) read_ahead_ = ReadAhead::take(vault_dir(), step_titles_, settle_seconds);
    } catch (...) {
        // Without it the first load reads the vault itself.
    }
}

std::string AppState::shortcuts_json() {
    std::lock_guard cache(cache_lock_);
    std::string json;
    const std::vector<Shortcut>& list = reload(vault_dir(), nullptr, &json);
    return json.empty() ? serialize_shortcuts(list) : json;
}

std::vector<Shortcut>& AppState::reload(const std::string& vault, VaultFiles* files, std::string* json) {
    loaded_ = true;
    // Taken once, by whichever load comes first; a save reads for itself.
    std::optional<ReadAhead> ahead = std::exchange(read_ahead_, std::nullopt);
    if (!files) {
        std::optional<ReadAhead::Reading> held;
        if (ahead) held = std::move(*ahead).still_holds(vault);
        if (!held) {
            shortcut_cache_ = load_vault(vault, step_titles_);
            return shortcut_cache_;
        }
        shortcut_cache_ = std::move(held->shortcuts);
        if (json) *json = std::move(held->json);
        return shortcut_cache_;
    }
    VaultReading reading = read_vault(vault, step_titles_);
    shortcut_cache_ = std::move(reading.shortcuts);
    *files = std::move(reading.files);
    return shortcut_cache_;
}

// A save locks, loads and writes one copy of the vault path: were the vault
// switched between the reload and the write, the old vault's list would be
// written over the new vault and remove the shortcuts only the new one holds.
Status AppState::edit_shortcuts(const std::function<bool(std::vector<Shortcut>&)>& edit,
                                const std::string* deleted_id) {
    return edit_shortcuts(
        [&](std::vector<Shortcut>& list, const VaultFiles&, const std::string&) { return edit(list); }, deleted_id);
}

Status AppState::edit_shortcuts(const ReadingEdit& edit, const std::string* deleted_id) {
    std::lock_guard cache(cache_lock_);
    const std::string vault = vault_dir();
    VaultSaveLock save_lock(vault);
    if (!save_lock.status()) return save_lock.status();  // unlocked, it could undo another save
    VaultFiles files;
    std::vector<Shortcut>& list = reload(vault, &files);
    if (!edit(list, files, vault)) return {};
    return save_vault(vault, list, files, deleted_id);
}

std::vector<Shortcut> AppState::cached_shortcuts() const {
    std::lock_guard cache(cache_lock_);
    return shortcut_cache_;
}

Status AppState::switch_vault(const std::string& folder, const VaultEventSink& sink) {
    if (auto made = make_dirs(folder, 0777); !made) return made;
    set_vault_dir(folder);
    if (auto st = write_vault_setting(config_dir_, vault_dir()); !st) return st;
    // Loaded outside the cache lock, which a running shortcut may hold for long.
    std::vector<Shortcut> loaded = load_vault(folder, step_titles_);
    {
        std::lock_guard cache(cache_lock_);
        shortcut_cache_ = std::move(loaded);
        loaded_ = true;
        read_ahead_.reset();
    }
    replace_watcher(sink, folder);
    return {};
}

void AppState::restart_watcher(const VaultEventSink& sink) { replace_watcher(sink, vault_dir()); }

bool AppState::watching() const {
    std::lock_guard lock(watcher_lock_);
    return watcher_ != nullptr;
}

void AppState::replace_watcher(const VaultEventSink& sink, const std::string& folder) {
    std::lock_guard lock(watcher_lock_);
    start_vault_watcher(watcher_, sink, folder);
}

std::vector<Shortcut> load_shortcuts(AppState& state) { return load_vault(state.vault_dir(), state.step_titles()); }

}  // namespace tavrin
