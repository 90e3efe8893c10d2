// The command dispatcher: the one entry through which the window host hands
// the page's calls to the back end.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/host_api.h"

namespace tavrin {

class AppState;

// Runs the named command and answers `respond` exactly once. Returns false,
// leaving the call unanswered, when the name is none of the commands.
bool invoke_handler(AppState& state, Host& host, std::string_view name,
                    const nlohmann::json& args, const Responder& respond);

}  // namespace tavrin

namespace tavrin {

// Whether `name` is one of the commands (exact, case-sensitive).
bool is_command_name(std::string_view name);

// The commands that take the shortcut list's lock; the host runs these in the
// order the page sent them.
inline bool takes_cache_lock(std::string_view name) {
    return name == "get_shortcuts" || name == "save_shortcut" || name == "delete_shortcut" ||
           name == "run_shortcut_by_id" || name == "run_shortcut_step_by_id" ||
           name == "run_shortcut_step_with_state";
}

}  // namespace tavrin
