#include "host/bridge_script.h"

#include "host/bridge_script_text.h"  // generated from bridge_script.js

namespace tavrin {

std::string_view bridge_script() { return kBridgeScriptText; }

}  // namespace tavrin
