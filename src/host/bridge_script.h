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
// Messages travel as JSON text through the script message handler "tavrin";
// every reply is an envelope {"ok": value} or {"err": "text"}.
#pragma once

#include <string_view>

namespace tavrin {

inline constexpr std::string_view kBridgeGlobal = "__TAVRIN__";
inline constexpr std::string_view kBridgeHandler = "tavrin";

std::string_view bridge_script();

}  // namespace tavrin
