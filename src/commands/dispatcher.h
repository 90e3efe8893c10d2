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

// Where the host runs a command. Serial commands take the shortcut list's lock:
// they run one at a time, in the order the page sent them, beside the others.
enum class CommandLane { serial, parallel };

// The command's lane; parallel for a name that is none of the commands.
CommandLane command_lane(std::string_view name);

}  // namespace tavrin
