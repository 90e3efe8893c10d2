// The "console-log" event: one line for the page's console drawer.
#pragma once

#include <string_view>

#include "commands/host_api.h"
#include "vault/watcher.h"

namespace tavrin {

// Sends the payload of core/console_log.h to every listener.
void emit_console_log(Host& host, std::string_view level, std::string_view scope,
                      std::string_view message);

// The watcher's events, forwarded to the host.
VaultEventSink vault_event_sink(Host& host);

}  // namespace tavrin
