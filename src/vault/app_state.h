// The application state: configuration folder, vault folder, cached shortcut
// list and the running vault watcher, each changeable part behind its own lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vault/records.h"

namespace tavrin {

class VaultWatcher;  // vault/watcher.h

struct AppState {
    explicit AppState(std::string config_dir);  // reads settings.json; never fails

    const std::string config_dir;

    std::mutex vault_lock;
    std::string vault_path;

    std::mutex cache_lock;  // taken before vault_lock when both are held
    std::vector<Shortcut> shortcut_cache;

    std::mutex watcher_lock;  // always taken alone
    std::shared_ptr<VaultWatcher> watcher_slot;
};

// A copy of the vault folder, taken under the vault lock.
std::string vault_dir(AppState& state);

// secrets.json read afresh; any failure gives the empty map.
std::map<std::string, std::string> load_secure_variables(const std::string& config_dir);

}  // namespace tavrin
