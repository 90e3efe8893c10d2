// The MCP tools: four that read the vault, three that change it or run a shortcut.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/run_model.h"
#include "vault/app_state.h"
#include "vault/records.h"

namespace tavrin {

struct StepServices;  // engine/step_services.h

struct JsonRpcError {
    std::int32_t code = 0;
    std::string message;

    bool operator==(const JsonRpcError&) const = default;
};

inline constexpr std::int32_t kParseError = -32700;
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;

// {"content":[{"text":...,"type":"text"}]}, with "isError":true for the error form.
nlohmann::json tool_text_result(std::string text);
nlohmann::json tool_error_result(std::string text);

// A tool's answer: its result, or a JSON-RPC error for a missing argument or an
// unknown tool.
using ToolReply = std::variant<nlohmann::json, JsonRpcError>;

// Performs the tool `name` ("Tool not found: ..." for any other name). The
// writing tools refuse in read-only mode before looking at their arguments.
ToolReply call_tool(AppState& state, bool read_write, const StepServices& services, std::string_view name,
                    const nlohmann::json& arguments);

// The shortcut that create_shortcut saves: a fresh "shortcut-<nanos>" id, the
// given texts or their defaults, one step per element of `steps`.
Shortcut shortcut_from_create_arguments(const nlohmann::json& arguments);

// One map per shortcut: actionsCount, category, description (or null), id, name.
nlohmann::json shortcut_summaries(const std::vector<ShortcutSummary>& shortcuts);
// The text json::dump_pretty prints for shortcut_summaries(shortcuts), written
// without building the tree: a big vault's listing spent longer on that than on
// reading its files.
std::string shortcut_summaries_pretty(const std::vector<ShortcutSummary>& shortcuts);
// Pretty array of step results (stepId, type, status, output, message; null when absent).
std::string step_results_to_pretty_json(const std::vector<StepResult>& results);
// Nanoseconds since the Unix epoch by the system clock, in decimal ("0" before it).
// Successive calls in one process never repeat a value.
std::string timestamp_nanos_text();

}  // namespace tavrin
