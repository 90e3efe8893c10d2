// How the window runs the page's command calls against each other. The one
// ordering rule lives here: the host's scheduler follows it, and the command
// table gives each command its kind.
#pragma once

namespace tavrin {

enum class CallKind {
    // The six commands of the shortcut list (they take its lock): one at a
    // time, in the order sent, so each sees the one before it done.
    serial,
    // Every other command: at once, beside any call.
    parallel,
    // A folder rename or delete: once every call sent before it has run, so
    // that no save queued before it writes the folder back and the vault ends
    // as running the calls in the order sent would.
    at_start,
    // The vault switch: at once, holding up no call while its dialog is open.
    // Once a folder is chosen it changes the vault (Host::take_turn): that
    // change starts as an at_start call would, and holds up from then on the
    // calls sent after it that the rule says wait for it.
    at_change,
};

// Where a call sent earlier is.
enum class CallState {
    waiting,   // accepted, not started
    running,   // started; for at_change, before its change
    changing,  // an at_change call past Host::take_turn
    done,
};

// May a call of kind `later` start while a call sent before it, of kind
// `earlier`, is in `state`? A call starts once this holds for every call sent
// before it; an at_change call's change waits as an at_start call would.
constexpr bool may_start(CallKind later, CallKind earlier, CallState state) {
    if (state == CallState::done) return true;
    const bool ordered_ahead =
        earlier == CallKind::serial || earlier == CallKind::at_start || state == CallState::changing;
    switch (later) {
        case CallKind::parallel:
        case CallKind::at_change: return true;
        case CallKind::serial: return !ordered_ahead;
        case CallKind::at_start: return earlier == CallKind::at_change && state != CallState::changing;
    }
    return true;
}

// A save sent after a call of this kind is never folded into one sent before
// it: the call between them must see the earlier save written and the later
// one not.
constexpr bool keeps_saves_apart(CallKind between) {
    return between == CallKind::at_start || between == CallKind::at_change;
}

}  // namespace tavrin
