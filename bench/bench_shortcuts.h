// The shortcuts every benchmark vault is made of: `n` of three steps each, in 10 categories.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "vault/app_state.h"
#include "vault/records.h"

inline std::vector<tavrin::Shortcut> bench_shortcuts(int n) {
    std::vector<tavrin::Shortcut> shortcuts;
    for (int i = 0; i < n; ++i) {
        tavrin::Shortcut s;
        s.id = "bench-" + std::to_string(i);
        s.name = "Shortcut number " + std::to_string(i);
        s.icon = "command";
        s.color = "blue";
        s.description = "A benchmark shortcut with a short description";
        s.category = "Category " + std::to_string(i % 10);
        for (int k = 1; k <= 3; ++k) {
            tavrin::ShortcutStep step;
            step.id = "step-" + std::to_string(k);
            step.type = k == 1 ? "replace-text" : "uppercase";
            step.title = step.type;
            step.value = "{input} and some value text " + std::to_string(k);
            if (k == 1) step.params = {{"find", "a"}, {"replace", "b"}};
            s.steps.push_back(std::move(step));
        }
        s.actionsCount = 3;
        shortcuts.push_back(std::move(s));
    }
    return shortcuts;
}

// Writes `list` as the vault's whole content the way the application saves:
// through AppState, `vault` taken as a configuration folder (and so the vault).
inline tavrin::Status save_bench_vault(const std::string& vault, const std::vector<tavrin::Shortcut>& list) {
    tavrin::AppState state(vault);
    return state.edit_shortcuts([&](std::vector<tavrin::Shortcut>& loaded) {
        loaded = list;
        return true;
    });
}
