// The "tools/list" answer: tool names, descriptions and input schemas.
#pragma once

#include <nlohmann/json.hpp>

namespace tavrin {

// {"tools":[...]}: the four reading tools, and the three writing ones after them
// when `read_write` is set.
nlohmann::json mcp_tools(bool read_write);

}  // namespace tavrin
