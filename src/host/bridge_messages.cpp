#include "host/bridge_messages.h"

#include <utility>

#include "gtk/main_context.h"
#include "host/bridge_intake.h"
#include "host/file_dialogs.h"
#include "host/page_channel.h"
#include "host/save_folding.h"
#include "host/threads.h"

namespace tavrin {

void BridgeMessages::configure(const HostConfig& config, CommandCall call, RunSaves run_saves) {
    config_ = &config;
    call_ = std::move(call);
    run_saves_ = std::move(run_saves);
}

// The sender is checked and the text taken out of the script value here;
// reading it, which for a big save takes longer than a frame, happens on the
// intake, in arrival order.
void BridgeMessages::receive(JSCValue* value, WebKitScriptMessageReply* reply, const char* page_uri) {
    ++received_;
    auto pending = std::make_shared<PendingReply>(reply, channel_, channel_.load());
    try {
        if (auto sender = check_sender(page_uri); !sender) return pending->refuse(sender.error());
        if (!jsc_value_is_string(value)) return pending->refuse(invalid_message("not a string"));
        gchar* raw = jsc_value_to_string(value);
        std::shared_ptr<gchar> text(raw ? raw : g_strdup(""), g_free);
        auto read = [this, text, pending, load = channel_.load()] { take(text.get(), pending, load); };
        // Without an intake thread the message is read here, as nothing waits before it.
        if (!intake_.push(read)) read();
    } catch (...) {
        pending->fail("host failure");
    }
}

// Intake thread: commands go on to their lanes from here; what needs GTK goes
// back to the main loop.
void BridgeMessages::take(std::string_view text, const std::shared_ptr<PendingReply>& pending, unsigned load) {
    try {
        auto msg = parse_bridge_message(text);
        if (!msg) return pending->refuse(msg.error());
        pending->address(msg->id);
        if (msg->kind == MessageKind::invoke) return invoke(std::move(msg->cmd), std::move(msg->args), pending);
        post(g_main_context_default(), [this, msg = std::move(*msg), pending, load] {
            try {
                if (msg.kind == MessageKind::plugin) return plugin(msg.cmd, msg.args, pending);
                channel_.ready(load);
            } catch (...) {
                pending->fail("host failure");
            }
        });
    } catch (...) {
        pending->fail("host failure");
    }
}

void BridgeMessages::invoke(std::string cmd, nlohmann::json args, const std::shared_ptr<PendingReply>& pending) {
    SaveFolding folding;
    if (run_saves_) {
        folding.run = run_saves_;
        folding.submit = [this](std::shared_ptr<JoiningCall> c) { return scheduler_.submit_joining(std::move(c)); };
    }
    dispatch_command_call(
        std::move(cmd), std::move(args), call_,
        [this](CallKind kind, std::function<void()> task) { return scheduler_.submit(kind, std::move(task)); },
        [pending](std::string envelope) { pending->answer(std::move(envelope)); }, &folding);
}

// Main thread.
void BridgeMessages::plugin(const std::string& cmd, const nlohmann::json& args,
                            const std::shared_ptr<PendingReply>& pending) {
    PluginOutcome outcome = plugin_call(*config_, dialogs_.enabled(), cmd, args);
    if (auto* envelope = std::get_if<std::string>(&outcome)) return pending->answer(std::move(*envelope));
    const OpenDialog& open = std::get<OpenDialog>(outcome);
    const DialogRequest req{open.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                            open.title,
                            open.start_dir,
                            {},
                            {},
                            {}};
    dialogs_.show(req, [pending](std::optional<std::string> path) { pending->answer(dialog_answer_envelope(path)); });
}

}  // namespace tavrin
