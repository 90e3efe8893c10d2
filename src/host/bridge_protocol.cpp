/*
 * Implements the bridge protocol apart from GTK and WebKit: it checks the sender's origin, builds
 * the ok and err envelopes, parses a message after mending lone surrogate escapes, and routes
 * calls. dispatch_command_call wraps the caller's SendEnvelope in a Responder that lets only the
 * first reply through. It then hands a save_shortcut call to the folding lane or submits a task on
 * the command's lane. plugin_call answers host commands directly, except "dialog:open", which it
 * returns as an OpenDialog for the caller to show.
 */
#include "host/bridge_protocol.h"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "commands/dispatcher.h"
#include "host/bridge_script.h"
#include "host/save_folding.h"

namespace tavrin {

bool on_app_origin(std::string_view uri) { return uri.substr(0, kAppOrigin.size()) == kAppOrigin; }

Status check_sender(const char* page_uri) {
    if (!page_uri || !on_app_origin(page_uri)) return fail("messages are accepted only from the app's page");
    return {};
}

std::string json_string(std::string_view s) {
    // Indent -1 and ensure_ascii false keep non-ASCII as UTF-8, and the replace handler writes
    // U+FFFD for invalid bytes instead of throwing.
    return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ok_envelope(std::string_view value_json) { return "{\"ok\":" + std::string(value_json) + "}"; }

std::string err_envelope(std::string_view text) { return "{\"err\":" + json_string(text) + "}"; }

std::string reply_envelope(const Reply& reply) {
    return reply.ok ? ok_envelope(reply.body) : err_envelope(reply.body);
}

std::string invalid_message(std::string_view why) { return std::string(kInvalidMessage) + ": " + std::string(why); }

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the \uXXXX escape at `at`, or -1 when there is none there.
long escape_at(std::string_view s, std::size_t at) {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int d = hex_digit(s[i]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

bool is_high(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string mend_lone_surrogates(std::string_view s) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') continue;
        const long unit = escape_at(s, i);
        if (unit < 0) {
            ++i;  // an escape of one character, an escaped backslash among them
            continue;
        }
        // A high escape followed directly by a low one is a valid pair: 11 here plus the loop's
        // ++i skips both six-character escapes.
        if (is_high(unit) && is_low(escape_at(s, i + 6))) {
            i += 11;
            continue;
        }
        if (is_high(unit) || is_low(unit)) {
            out.append(s.substr(copied, i - copied));
            out += "\\ufffd";
            copied = i + 6;
        }
        i += 5;
    }
    // copied stays 0 only when nothing was replaced, since each replacement sets it to at least 6.
    if (copied == 0) return std::string(s);
    out.append(s.substr(copied));
    return out;
}

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
    nlohmann::json msg;
    try {
        // Mending first makes a lone surrogate read as U+FFFD instead of failing the parse.
        msg = nlohmann::json::parse(mend_lone_surrogates(text));
    } catch (const nlohmann::json::parse_error& e) {
        return fail(invalid_message("not JSON (at byte " + std::to_string(e.byte) + ")"));
    }
    if (!msg.is_object()) return fail(invalid_message("not a JSON object"));
    const auto text_member = [&](const char* key) -> const std::string* {
        auto it = msg.find(key);
        return it != msg.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* kind = text_member("kind");
    if (!kind) return fail(invalid_message("no `kind` text"));
    BridgeMessage out;
    // A "ready" message returns here, before cmd, id and args are read, so it needs none of them.
    if (*kind == "ready") return out;
    if (*kind == "invoke") out.kind = MessageKind::invoke;
    else if (*kind == "plugin") out.kind = MessageKind::plugin;
    else return fail(invalid_message("unknown kind " + json_string(*kind)));
    const std::string* cmd = text_member("cmd");
    if (!cmd) return fail(invalid_message("no `cmd` text"));
    const std::string* id = text_member("id");
    // An empty id is refused too, as the answer must be addressed to a call.
    if (!id || id->empty()) return fail(invalid_message("no call `id` text"));
    out.cmd = *cmd;
    out.id = *id;
    // args is taken as given, of any JSON type; dispatch_command_call later refuses one that is
    // not an object.
    if (auto args = msg.find("args"); args != msg.end()) out.args = std::move(*args);
    else out.args = nlohmann::json::object();
    return out;
}

void dispatch_command_call(std::string cmd, nlohmann::json args, CommandCall call, const SubmitCall& submit,
                           SendEnvelope send, const SaveFolding* folding) {
    if (!args.is_object()) return send(err_envelope("command " + cmd + " expects an object of arguments"));
    if (!call) return send(err_envelope("command " + cmd + " not found"));
    // The command may answer from its own thread; only the first answer counts.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // exchange returns the old flag, so only the first Reply, from whichever thread, becomes an
    // envelope; later ones are dropped.
    Responder respond = [send = std::move(send), answered](Reply r) {
        if (answered->exchange(true)) return;
        send(reply_envelope(r));
    };
    // Why no thread could start is not the page's business: the reply stays one
    // text. A lane that no longer takes calls says why.
    auto refused = [cmd, respond](const Status& st) {
        // A Status carrying an errno, from a refused thread start, shows only "no thread to run
        // it"; any other shows its own text.
        respond({false, "command " + cmd + " failed: " + (st.error_errno() ? "no thread to run it" : st.error())});
    };
    if (folding && folding->run && folding->submit) {
        // Only calls that save_call_record turns into a record are folded; any other command falls
        // through to its ordinary lane below.
        if (auto record = save_call_record(cmd, args)) {
            auto save = folding_save_call(folding->run, QueuedSave{std::move(*record), respond});
            if (Status st = folding->submit(std::move(save)); !st) refused(st);
            return;
        }
    }
    const CallKind kind = command_kind(cmd);
    auto task = [cmd, args = std::move(args), call = std::move(call), respond, answered] {
        bool handled = false;
        try {
            // call returns whether it knew the command's name; its reply goes through respond.
            handled = call(cmd, args, respond);
        } catch (const std::exception& e) {
            respond({false, "command " + cmd + " failed: " + e.what()});
        } catch (...) {
            respond({false, "command " + cmd + " failed"});
        }
        // After a throw, handled stays false, but this not-found reply is dropped because the
        // error reply already answered.
        if (!handled) respond({false, "command " + cmd + " not found"});
        else if (!answered->load()) respond({false, "command " + cmd + " gave no answer"});
    };
    if (Status st = submit(kind, std::move(task)); !st) refused(st);
}

PluginOutcome plugin_call(const HostConfig& config, bool dialogs, std::string_view cmd, const nlohmann::json& args) {
    const std::string refused = std::string(cmd) + " not allowed on window " + config.window.label;
    // The capability check comes before the name is looked at, so a denied command and an unknown
    // one get the same text.
    if (!config.allows(config.window.label, cmd)) return err_envelope(refused);
    if (cmd == "app:version") return ok_envelope(json_string(config.version));
    if (cmd == "event:listen" || cmd == "event:unlisten") {
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string())
            return err_envelope(std::string(cmd) + " needs an event name");
        return ok_envelope("null");
    }
    if (cmd == "dialog:open") {
        if (!dialogs) return err_envelope("no dialog service");
        OpenDialog dialog;
        if (args.is_object()) {
            // directory must be a true boolean; its "Select Folder" title is only a default that a
            // string title below overrides.
            if (args.contains("directory") && args["directory"].is_boolean() && args["directory"].get<bool>()) {
                dialog.directory = true;
                dialog.title = "Select Folder";
            }
            if (args.contains("title") && args["title"].is_string()) dialog.title = args["title"].get<std::string>();
            if (args.contains("defaultPath") && args["defaultPath"].is_string())
                dialog.start_dir = args["defaultPath"].get<std::string>();
        }
        return dialog;
    }
    // An allowed name that matches none of these commands gets the same not-allowed text.
    return err_envelope(refused);
}

std::string dialog_answer_envelope(const std::optional<std::string>& path) {
    return ok_envelope(path ? json_string(*path) : "null");
}

}  // namespace tavrin
