// save_shortcut calls that wait side by side on the serial lane: a keystroke's
// save that a newer one of the same shortcut follows is not written on its own.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/host_api.h"
#include "vault/records.h"

namespace tavrin {

class AppState;

// One save_shortcut call, its record read ahead of its turn.
struct QueuedSave {
    Shortcut shortcut;
    Responder respond;
};

// The record of a save_shortcut call, read as the command reads it; none for
// another command, or for arguments the command would refuse (that call then
// runs alone and answers its own error).
std::optional<Shortcut> save_call_record(std::string_view name, const nlohmann::json& args);

// Whether a save of `later`, queued right after one of `earlier`, may be folded
// into it: the same shortcut, bound for the same folder.
bool saves_fold(const Shortcut& earlier, const Shortcut& later);

// Runs saves that were queued one right after the other, oldest first, each
// folding into the one before (saves_fold), and leaves the vault as running
// them one by one would. The newest text is written once, in the shortcut's
// own file, whenever that file already lies in the folder the saves are bound
// for; until then (a new shortcut, a move to another folder, copies of the id)
// the saves run one by one, as the first places the file and names it. Every
// call gets one answer: its own save's, or that of the save that carried its
// text. Never throws.
void run_queued_saves(AppState& state, std::vector<QueuedSave>& saves);

}  // namespace tavrin
