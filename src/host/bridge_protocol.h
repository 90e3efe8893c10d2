// The script bridge's protocol, apart from GTK and WebKit: which page may send,
// what a message says, the envelopes that answer it, the lane a command call
// runs on, and the host's own commands ("app:version", "dialog:open", ...).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/host_api.h"
#include "core/result.h"
#include "host/host_config.h"
#include "host/page_events.h"
#include "host/threads.h"

namespace tavrin {

// The app's own origin; pages, bridge messages and navigation must be on it.
inline constexpr std::string_view kAppOrigin = "tavrin://localhost/";
bool on_app_origin(std::string_view uri);

// Messages are honoured only while the view shows our own page; `page_uri` is
// null when it shows none.
Status check_sender(const char* page_uri);

// JSON text of a string; invalid UTF-8 is replaced rather than thrown on.
std::string json_string(std::string_view s);

// The envelopes the bridge unwraps: {"ok":<value>} or {"err":"<text>"}.
std::string ok_envelope(std::string_view value_json);
std::string err_envelope(std::string_view text);
std::string reply_envelope(const Reply& reply);

// The refusal of a message that is not one begins with this and says why:
// "invalid bridge message: not JSON (at byte 7)".
inline constexpr std::string_view kInvalidMessage = "invalid bridge message";
std::string invalid_message(std::string_view why);

enum class MessageKind { ready, invoke, plugin };

struct BridgeMessage {
    MessageKind kind = MessageKind::ready;
    std::string id;       // invoke and plugin only: the call the answer goes to
    std::string cmd;      // invoke and plugin only
    nlohmann::json args;  // the message's "args", an empty object when it has none
};

// Reads one message's JSON text; the error is the text its refusal carries.
// Lone surrogates read as U+FFFD (see mend_lone_surrogates).
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// The page's JSON.stringify writes a lone UTF-16 surrogate (half an emoji
// pasted into a name) as a \uD83D escape, which no UTF-8 text can hold: each
// one becomes \uFFFD, as WebKit's own conversion of such a string to UTF-8
// does. Escaped pairs and everything else stay as they are.
std::string mend_lone_surrogates(std::string_view json_text);

// Runs the command on the back end; false when the name is none of its commands.
using CommandCall = std::function<bool(std::string_view cmd, const nlohmann::json& args, const Responder& respond)>;
// Queues a task as its kind of call says (commands/call_order.h); fails when no
// thread can run it.
using SubmitCall = std::function<Status(CallKind kind, std::function<void()> task)>;
// Takes the call's envelope; called once, from whichever thread answers.
using SendEnvelope = std::function<void(std::string envelope)>;

struct QueuedSave;  // host/save_folding.h

// Runs save_shortcut calls queued one right after the other.
using RunSaves = std::function<void(std::vector<QueuedSave>& saves)>;
// Queues a serial call that the lane's last waiting call may join instead.
using SubmitJoining = std::function<Status(std::shared_ptr<JoiningCall> call)>;

// How a save_shortcut call may wait: as a call that the next save of the same
// shortcut, sent while it still waits last in the lane, joins.
struct SaveFolding {
    RunSaves run;
    SubmitJoining submit;
};

// Checks an invoke call and hands it to `submit` as its command's kind (a save
// to `folding->submit`, when given). Every outcome, a refusal, a throwing or
// silent command or a full pool included, sends exactly one envelope. `call`
// is empty when no back end is attached.
void dispatch_command_call(std::string cmd, nlohmann::json args, CommandCall call, const SubmitCall& submit,
                           SendEnvelope send, const SaveFolding* folding = nullptr);

// The file chooser "dialog:open" asks for.
struct OpenDialog {
    bool directory = false;
    std::string title = "Open";
    std::optional<std::string> start_dir;

    bool operator==(const OpenDialog&) const = default;
};

// A host command's outcome: its envelope now, or a dialog to show first.
using PluginOutcome = std::variant<std::string, OpenDialog>;

// The host's own commands, granted per window by the configuration's
// capabilities; `dialogs` says whether a dialog service is registered.
PluginOutcome plugin_call(const HostConfig& config, bool dialogs, std::string_view cmd, const nlohmann::json& args);

// The answer to "dialog:open": the picked path, or null when cancelled.
std::string dialog_answer_envelope(const std::optional<std::string>& path);

}  // namespace tavrin
