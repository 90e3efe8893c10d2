// The command dispatcher: the one entry through which the window host hands
// the page's calls to the back end.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/call_order.h"
#include "commands/host_api.h"

namespace tavrin {

class AppState;

// Runs the named command and answers `respond` exactly once. Returns false,
// leaving the call unanswered, when the name is none of the commands.
bool invoke_handler(AppState& state, Host& host, std::string_view name,
                    const nlohmann::json& args, const Responder& respond);

// How the host schedules the command's calls (commands/call_order.h);
// parallel for a name that is none of the commands.
CallKind command_kind(std::string_view name);

}  // namespace tavrin
