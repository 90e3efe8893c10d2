// save_shortcut calls that wait side by side on the serial lane: a keystroke's
// save that a newer one of the same shortcut follows is not written on its own.
// The folded saves leave the vault, and give every call the answer, that
// running them one by one in order would.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/host_api.h"
#include "host/threads.h"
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
// own file, whenever the reading finds that file, and only it, for the id in
// the folder the saves are bound for; until then (a new shortcut, a move to
// another folder, a file directly in the vault folder, copies of the id) the
// saves run one by one, as the first places the file and names it. When the
// newest text cannot be saved, the saves it carried run one by one after all,
// so that each gets its own answer. Every call gets one answer: its own
// save's, or that of the save that carried its text. Never throws.
void run_queued_saves(AppState& state, std::vector<QueuedSave>& saves);

// A save_shortcut call that later saves of the same shortcut may join while
// it waits last in the serial lane; `run` then runs them all (the window host
// gives run_queued_saves). Each keeps its own responder.
std::shared_ptr<JoiningCall> folding_save_call(std::function<void(std::vector<QueuedSave>&)> run, QueuedSave save);

}  // namespace tavrin
