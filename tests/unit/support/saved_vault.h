// Writing a whole list into a vault as the application does: through AppState,
// which reloads the vault and saves under its locks.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "vault/app_state.h"

namespace tavrin::testing {

// `vault` is taken as a configuration folder without "settings.json", which
// makes it the vault itself.
inline Status save_list(const std::string& vault, const std::vector<Shortcut>& list,
                        const std::string* deleted_id = nullptr) {
    AppState state(vault);
    return state.edit_shortcuts(
        [&](std::vector<Shortcut>& loaded) {
            loaded = list;
            return true;
        },
        deleted_id);
}

}  // namespace tavrin::testing
