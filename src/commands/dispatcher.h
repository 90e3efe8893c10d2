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

// Whether a parallel command waits for the calls sent before it, so that the
// vault ends as running the calls in the order sent would: a folder change or
// a vault switch must not run ahead of the saves already queued. Serial calls
// sent after such a command wait for it; other parallel ones do not.
enum class CommandOrder {
    none,      // as its lane runs it
    at_start,  // starts once every call sent before it has run
    // Runs at once, and waits for the calls sent before it only when it comes
    // to change the vault (a choice made in its dialog: Host::take_turn). Until
    // then no call waits for it: the others go on, in the vault as it is, while
    // its dialog is open. From then on the serial calls and folder changes
    // sent after it that have not started wait for it. No save sent after it
    // is folded into one sent before it.
    at_change,
};

// The command's order; none for a name that is none of the commands.
CommandOrder command_order(std::string_view name);

}  // namespace tavrin
