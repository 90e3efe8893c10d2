// The script bridge injected into the app's own top frame at document start.
//
// It defines the frozen global `window.__TAVRIN__` before any module runs:
//   invoke(cmd, args)       -> Promise: the command's JSON reply; rejects with
//                              the error text itself (a string)
//   listen(event, handler)  -> Promise of an unlisten function; `handler` gets
//                              { event, payload } for every emission
//   convertFileSrc(path)    -> the asset-protocol address of a local file
//   getVersion()            -> Promise of the application version
//   dialog.open({ directory, title, defaultPath }) -> Promise of a path or null
// The script is bridge_script.js, compiled in. Messages travel as JSON text
// through the script message handler "tavrin", each invoke and plugin call
// with an id of the page's own; the host answers it by calling, in the page,
// the bridge's reply function with that id and an envelope {"ok": value} or
// {"err": "text"}, and lets the message go only after that. A message
// released unanswered fails its call; one the host cannot read is refused
// with WebKit's error message, which says why.
#pragma once

#include <string_view>

namespace tavrin {

inline constexpr std::string_view kBridgeGlobal = "__TAVRIN__";
inline constexpr std::string_view kBridgeHandler = "tavrin";

std::string_view bridge_script();

// The bodies the host calls in the page, with named arguments, so that text
// travels as data and never as script: one settles the call `id` with its
// envelope, the other hands one event's JSON payload to the page's listeners.
inline constexpr std::string_view kReplyFunction =
    "const b = window.__TAVRIN__; if (b) b.__reply(id, envelope);";
inline constexpr std::string_view kEventFunction =
    "const b = window.__TAVRIN__; if (b) b.__deliver(name, payload);";

}  // namespace tavrin
