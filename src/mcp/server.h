// The MCP server: JSON-RPC 2.0, one message per line, on a pair of descriptors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "mcp/tools.h"
#include "vault/app_state.h"

namespace tavrin {

struct StepServices;  // engine/step_services.h

struct JsonRpcRequest {
    std::string jsonrpc;
    std::optional<nlohmann::json> id;  // null is absent
    std::string method;
    std::optional<nlohmann::json> params;  // null is absent
};

// Reads the request record from an object (by key) or a four-element array.
Status read_json_rpc_request(json::Reader& reader, JsonRpcRequest& out);

// The "initialize" result.
nlohmann::json initialize_result();

// The reply line (compact, without the line feed) for one input line whose line
// feed and carriage return are already removed; nothing when no reply is due.
std::optional<std::string> handle_mcp_line(AppState& state, bool read_write, const StepServices& services, std::string_view line);

// Serves requests read from `in_fd`, replying on `out_fd`, until the input ends,
// fails or delivers a line that is not UTF-8 (status 0). A reply that cannot be
// written ends it with a message on standard error and status 1.
int serve_mcp(AppState& state, bool read_write, const StepServices& services, int in_fd, int out_fd);

// Serves the process's standard input and output. The channel is first moved onto
// private close-on-exec descriptors, fd 0 is pointed at /dev/null and fd 1 at
// standard error, so nothing else in the process can read requests or write into
// the reply stream. Returns the process exit status.
int run_mcp_server(AppState& state, bool read_write, const StepServices& services);

}  // namespace tavrin
