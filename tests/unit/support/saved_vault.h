// Writing a whole list into a vault as the application does: through AppState,
// which reloads the vault and saves under its locks.
#pragma once

#include <algorithm>
#include <filesystem>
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

// A shortcut with no steps, in `category`.
inline Shortcut bare_shortcut(const std::string& id, const std::string& name, const std::string& category) {
    Shortcut s;
    s.id = id;
    s.name = name;
    s.icon = "bolt";
    s.color = "green";
    s.category = category;
    return s;
}

// Every name below `root` but the save lock's two, sorted (folders end with "/").
inline std::vector<std::string> names_below(const std::string& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (rel == ".tavrin.lock" || rel == ".tavrin.queue.lock") continue;
        out.push_back(e.is_directory() ? rel + "/" : rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tavrin::testing
