// The "console-log" event's payload: one line for the page's console drawer.
// The command layer and the vault watcher both send it.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

inline constexpr std::string_view kConsoleLogEvent = "console-log";

// {"level","message","scope"} as JSON text, keys sorted.
std::string console_log_payload(std::string_view level, std::string_view scope, std::string_view message);

}  // namespace tavrin
