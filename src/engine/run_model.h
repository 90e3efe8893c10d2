// The run state that travels from step to step, step results and the run loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "vault/records.h"

namespace tavrin {

struct StepServices;  // engine/step_services.h

// Named secrets. Held in memory beside the state only; no JSON form exists.
using SecureVariables = std::map<std::string, std::string>;
// What stands for a secure variable's value wherever it would show: the
// secure-variable list, and a key echoed into a step's message or output.
inline constexpr std::string_view kSecretMask = "********";

struct RuntimeState {
    std::map<std::string, std::string> variables;
    std::map<std::string, std::string> stepOutputs;
    std::optional<std::string> output;
    bool stopped = false;
    SecureVariables secureVariables;  // never serialised
    // Steps run so far inside run-shortcut steps of this run (never serialised):
    // a shortcut whose steps each run it again grows as k^depth, so a run has a
    // total budget of nested steps.
    std::uint64_t nestedSteps = 0;
};

inline constexpr std::uint64_t kMaxNestedSteps = 10000;
// The most that one run holds in its outputs and variables, and the longest
// text that filling placeholders may make (StepServices::run_output_budget).
inline constexpr std::size_t kRunOutputBudget = std::size_t{256} << 20;

// A limit as messages name it: "256 MiB", or "1000 bytes" where it is no whole
// number of MiB.
std::string size_text(std::size_t bytes);
inline constexpr std::string_view kNestedBudgetMessage =
    "run stopped: more than 10000 nested steps in one run";

enum class StepStatus : std::uint8_t { Ok = 0, Skipped = 1, Unsupported = 2, Error = 3 };

std::string_view step_status_text(StepStatus status);

struct StepResult {
    std::string stepId;
    std::string type;
    StepStatus status = StepStatus::Ok;
    std::optional<std::string> output;
    std::optional<std::string> message;

    bool operator==(const StepResult&) const = default;
};

inline constexpr std::string_view kSkippedMessage = "shortcut stopped";
inline constexpr std::string_view kUnsupportedMessage = "not supported in headless/MCP execution";

StepResult step_ok(const ShortcutStep& step, std::optional<std::string> output);
StepResult step_error(const ShortcutStep& step, std::string text);

// Appends the compact JSON of one result.
void serialize_step_result(const StepResult& result, std::string& out);
nlohmann::ordered_json step_result_to_json(const StepResult& result);

// JSON form of the state without the secure variables (keys: variables,
// stepOutputs, output, stopped).
nlohmann::ordered_json runtime_state_to_json(const RuntimeState& state);
// Reads the front end's state object (every key optional); secure variables stay empty.
Status read_runtime_state(json::Reader& reader, RuntimeState& out);
Result<RuntimeState> runtime_state_from_value(const nlohmann::json& value);

std::vector<StepResult> run_shortcut(const std::vector<ShortcutStep>& steps,
                                     const std::vector<Shortcut>& shortcuts,
                                     const std::string& vault_dir,
                                     SecureVariables secure_variables, const StepServices& services);

// A run's steps in order. Once the outputs and variables hold more than the
// services' run_output_budget, every further step fails naming the limit.
std::vector<StepResult> run_steps(const std::vector<ShortcutStep>& steps, RuntimeState& state,
                                  const std::vector<Shortcut>& shortcuts,
                                  const std::string& vault_dir, std::uint32_t depth,
                                  const StepServices& services);

// One step of a run: skipped once the run has stopped, else run, with its
// output kept in the state under the step's id and, for a `position` other
// than 0, under "step-<position>" too.
StepResult run_or_skip_step(const ShortcutStep& step, std::size_t position, RuntimeState& state,
                            const std::vector<Shortcut>& shortcuts, const std::string& vault_dir,
                            std::uint32_t depth, const StepServices& services);

}  // namespace tavrin
