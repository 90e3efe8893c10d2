#include <algorithm>

#include "commands/commands.h"
#include "vault/save_lock.h"
#include "vault/store.h"

namespace tavrin {

namespace {

// Reloads the vault into the cache; the caller holds the cache lock.
std::vector<Shortcut>& reload(AppState& state, const std::string& vault) {
    state.shortcut_cache = load_vault(vault);
    return state.shortcut_cache;
}

Reply saved(const Status& status) {
    return status ? reply_null() : reply_error(status.error());
}

}  // namespace

Reply cmd_get_shortcuts(CommandEnv& env, const Args&) {
    std::vector<Shortcut> copy;
    {
        std::lock_guard cache(env.state.cache_lock);
        copy = reload(env.state, vault_dir(env.state));
    }
    return reply_ok(serialize_shortcuts(copy));
}

// A save locks, loads and writes one copy of the vault path: were the vault
// switched between the reload and the write, the old vault's list would be
// written over the new vault and remove the shortcuts only the new one holds.
Reply cmd_save_shortcut(CommandEnv& env, const Args& args) {
    Shortcut incoming;
    if (auto e = args.read("shortcut", [&](json::Reader& r) { return read_shortcut(r, incoming); }))
        return reply_error(*e);
    std::lock_guard cache(env.state.cache_lock);
    const std::string vault = vault_dir(env.state);
    VaultSaveLock save_lock(vault);
    auto& list = reload(env.state, vault);
    incoming.actionsCount = static_cast<std::uint32_t>(incoming.steps.size());
    auto it = std::find_if(list.begin(), list.end(), [&](const Shortcut& s) { return s.id == incoming.id; });
    if (it != list.end())
        *it = std::move(incoming);
    else
        list.push_back(std::move(incoming));
    return saved(save_vault(vault, list));
}

Reply cmd_delete_shortcut(CommandEnv& env, const Args& args) {
    std::string id;
    if (auto e = args.string("id", id)) return reply_error(*e);
    std::lock_guard cache(env.state.cache_lock);
    const std::string vault = vault_dir(env.state);
    VaultSaveLock save_lock(vault);
    auto& list = reload(env.state, vault);
    std::erase_if(list, [&](const Shortcut& s) { return s.id == id; });
    return saved(save_vault(vault, list, &id));
}

}  // namespace tavrin
