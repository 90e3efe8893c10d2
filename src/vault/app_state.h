// The application state: configuration folder, vault folder, cached shortcut
// list and the running vault watcher, each changeable part behind its own lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "vault/read_ahead.h"
#include "vault/records.h"
#include "vault/store.h"
#include "vault/watcher.h"

namespace tavrin {

// Lock order: the cache lock is taken before the vault lock when both are
// held; the watcher lock is always taken alone. Every lock is taken here and
// nowhere else, so the order holds by construction. The vault's save lock (a
// file lock, see save_lock.h) is taken after the cache lock, never before it;
// the folder commands take the save lock alone, never the cache lock.
//
// The vault lock is only ever held to copy or set the path. The cache lock is
// held for a whole read or edit of the list (runs included), so the list and
// the vault path it was loaded from stay one pair for that time.
class AppState {
public:
    // Reads settings.json; never fails. `titles` titles the loaded steps
    // that have no title (the step catalogue's; without it, their types).
    explicit AppState(std::string config_dir, StepTitleFn titles = nullptr);

    const std::string& config_dir() const { return config_dir_; }
    StepTitleFn step_titles() const { return step_titles_; }

    // A copy of the vault folder, taken under the vault lock.
    std::string vault_dir() const;
    // Points at another vault folder without loading or watching it.
    void set_vault_dir(std::string path);

    // Reloads the list from the current vault and calls fn(list, vault) with
    // the cache lock held; gives back what fn returns.
    template <class Fn>
    auto with_shortcuts(Fn&& fn) {
        std::lock_guard cache(cache_lock_);
        const std::string vault = vault_dir();
        return std::forward<Fn>(fn)(std::as_const(reload(vault)), vault);
    }

    // Reloads the list, lets `edit` change it in the cache and saves it back to
    // the vault it came from, holding the cache lock and the vault's save lock
    // from the reload to the end of the write; the save writes only what the
    // edit changed (save_vault, vault_save.h). `edit` returns whether there is
    // anything to save: when it returns false nothing is written and the edit
    // succeeds. A vault whose save lock cannot be taken fails with the lock's
    // error before anything is read or written. A failed save leaves the
    // edited list in the cache. `deleted_id` is as for save_vault. This is the
    // one way the vault's shortcuts are written.
    Status edit_shortcuts(const std::function<bool(std::vector<Shortcut>&)>& edit,
                          const std::string* deleted_id = nullptr);
    // As above, `edit` also given the reading the list came from and the
    // vault folder it was read in.
    using ReadingEdit = std::function<bool(std::vector<Shortcut>&, const VaultFiles&, const std::string& vault)>;
    Status edit_shortcuts(const ReadingEdit& edit, const std::string* deleted_id = nullptr);

    // The listing of the current vault as JSON text (serialize_shortcuts),
    // reloaded into the cache as with_shortcuts does.
    std::string shortcuts_json();

    // Reads the vault ahead of the first load, which then takes this reading
    // instead of reading the files again, while they are as read
    // (read_ahead.h). Does nothing once a load has run. Meant for a thread of
    // its own at start-up: a load that comes meanwhile waits for it.
    void read_ahead(std::time_t settle_seconds = kReadAheadSettleSeconds) noexcept;

    // The list as last loaded into the cache.
    std::vector<Shortcut> cached_shortcuts() const;

    // Makes `folder` the vault: creates it, sets the path, records it in
    // settings.json, then loads its list into the cache and restarts the
    // watcher on it. A failure before the path is set changes nothing; a
    // failed settings write leaves the new path set and the cache and the
    // watcher as they were.
    Status switch_vault(const std::string& folder, const VaultEventSink& sink);

    // Replaces the watcher with one on the current vault folder.
    void restart_watcher(const VaultEventSink& sink);
    bool watching() const;

private:
    // Loads `vault` into the cache; the caller holds the cache lock. With
    // `files`, keeps where the reading found each file; with `json`, gives
    // the list's JSON text when the reading ahead wrote it, else leaves it.
    std::vector<Shortcut>& reload(const std::string& vault, VaultFiles* files = nullptr, std::string* json = nullptr);
    void replace_watcher(const VaultEventSink& sink, const std::string& folder);

    const std::string config_dir_;
    const StepTitleFn step_titles_;

    mutable std::mutex vault_lock_;
    std::string vault_path_;

    mutable std::mutex cache_lock_;
    std::vector<Shortcut> shortcut_cache_;
    std::optional<ReadAhead> read_ahead_;  // cache lock
    bool loaded_ = false;                  // cache lock

    mutable std::mutex watcher_lock_;
    std::shared_ptr<VaultWatcher> watcher_;
};

// Every shortcut of the state's current vault, in load order. Never fails.
std::vector<Shortcut> load_shortcuts(AppState& state);

}  // namespace tavrin
