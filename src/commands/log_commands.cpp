/*
 * Bridges commands to the host's event channel: console lines sent by the page and vault events
 * both leave through Host::emit_event.
 */
#include "commands/commands.h"
#include "commands/console_log.h"
#include "core/console_log.h"

namespace tavrin {

void emit_console_log(Host& host, std::string_view level, std::string_view scope,
                      std::string_view message) {
    host.emit_event(kConsoleLogEvent, console_log_payload(level, scope, message));
}

VaultEventSink vault_event_sink(Host& host) {
    // The sink captures the host by reference, so it must not outlive that host.
    return [&host](std::string_view name, std::string_view payload) { host.emit_event(name, payload); };
}

Reply cmd_log_to_host(CommandEnv& env, const Args& args) {
    std::string level, scope, message;
    if (auto e = args.string("level", level); !e) return reply_error(e.error());
    if (auto e = args.string("scope", scope); !e) return reply_error(e.error());
    if (auto e = args.string("message", message); !e) return reply_error(e.error());
    emit_console_log(env.host, level, scope, message);
    // Answers null once the event is sent; level and scope pass through unchecked.
    return reply_null();
}

}  // namespace tavrin
