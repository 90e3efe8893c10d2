/*
 * Runs a shortcut's steps in order over one RuntimeState, and turns step results and the state to
 * and from JSON. run_steps checks each step against the run's output budget and, below the top
 * level, the nested-step count, then hands it to run_or_skip_step. run_or_skip_step skips steps
 * once the state is stopped; otherwise it calls execute_step and files any output in stepOutputs.
 * The nested-step count lives in the state, so it grows across every run_steps call that shares
 * that state. Secure variables travel in the state but never reach its JSON form.
 */
#include "engine/run_model.h"

#include <array>
#include <string>

#include "engine/dispatch.h"
#include "engine/step_services.h"

namespace tavrin {

std::string_view step_status_text(StepStatus status) {
    switch (status) {
        case StepStatus::Ok: return "ok";
        case StepStatus::Skipped: return "skipped";
        case StepStatus::Unsupported: return "unsupported";
        case StepStatus::Error: return "error";
    }
    // Reached only for a value outside the four enumerators, such as one cast from a stray
    // integer; that status reads as "error".
    return "error";
}

std::string size_text(std::size_t bytes) {
    // Whole MiB show as MiB: 268435456 (256 << 20) gives "256 MiB", and 1000 gives "1000 bytes"; 0
    // is also a multiple and gives "0 MiB".
    return bytes % (std::size_t{1} << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                               : std::to_string(bytes) + " bytes";
}

StepResult step_ok(const ShortcutStep& step, std::optional<std::string> output) {
    return StepResult{step.id, step.type, StepStatus::Ok, std::move(output), std::nullopt};
}

StepResult step_error(const ShortcutStep& step, std::string text) {
    return StepResult{step.id, step.type, StepStatus::Error, std::nullopt, std::move(text)};
}

nlohmann::ordered_json step_result_to_json(const StepResult& result) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["stepId"] = result.stepId;
    j["type"] = result.type;
    j["status"] = std::string(step_status_text(result.status));
    // An absent output or message becomes JSON null rather than a missing key, so every object has
    // the same five keys in this order.
    j["output"] = result.output ? nlohmann::ordered_json(*result.output) : nlohmann::ordered_json(nullptr);
    j["message"] = result.message ? nlohmann::ordered_json(*result.message) : nlohmann::ordered_json(nullptr);
    return j;
}

void serialize_step_result(const StepResult& result, std::string& out) {
    out += json::dump(step_result_to_json(result));
}

nlohmann::ordered_json runtime_state_to_json(const RuntimeState& state) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    nlohmann::ordered_json vars = nlohmann::ordered_json::object();
    for (const auto& [k, v] : state.variables) vars[k] = v;
    nlohmann::ordered_json outs = nlohmann::ordered_json::object();
    for (const auto& [k, v] : state.stepOutputs) outs[k] = v;
    j["variables"] = std::move(vars);
    j["stepOutputs"] = std::move(outs);
    j["output"] = state.output ? nlohmann::ordered_json(*state.output) : nlohmann::ordered_json(nullptr);
    j["stopped"] = state.stopped;
    return j;
}

Status read_runtime_state(json::Reader& reader, RuntimeState& out) {
    static constexpr std::array<json::Field, 4> fields{{
        {"variables", false, false},
        {"stepOutputs", false, false},
        {"output", false, false},
        {"stopped", false, false},
    }};
    // Reset first so that keys missing from the object leave their defaults, and so that
    // secureVariables and nestedSteps start empty and at zero.
    out = RuntimeState{};
    // k is the position of the matched key in `fields`, so the cases must follow that array's
    // order; index 3, "stopped", takes the default branch.
    return reader.record("struct RuntimeState", fields, [&](std::size_t k, json::Reader& r) -> Status {
        switch (k) {
            // If the callback runs again for the same key, clearing makes the later value replace
            // the earlier one instead of merging with it.
            case 0: out.variables.clear(); return r.string_map(out.variables);
            case 1: out.stepOutputs.clear(); return r.string_map(out.stepOutputs);
            case 2: return r.optional_string(out.output);
            default: return r.boolean(out.stopped);
        }
    });
}

Result<RuntimeState> runtime_state_from_value(const nlohmann::json& value) {
    return json::read_value_as(value, &read_runtime_state);
}

std::vector<StepResult> run_shortcut(const std::vector<ShortcutStep>& steps,
                                     const std::vector<Shortcut>& shortcuts,
                                     const std::string& vault_dir,
                                     SecureVariables secure_variables, const StepServices& services) {
    // A fresh state for each run, and depth 0, so none of the top-level steps counts as nested.
    RuntimeState state;
    state.secureVariables = std::move(secure_variables);
    return run_steps(steps, state, shortcuts, vault_dir, 0, services);
}

namespace {

// Counts what the budget limits: the output plus every key and value in stepOutputs and variables,
// without the secure variables. Example: output "abc" and one variable x=yz give 3 + 1 + 2 = 6.
std::size_t held_bytes(const RuntimeState& state) {
    std::size_t n = state.output ? state.output->size() : 0;
    for (const auto& [k, v] : state.stepOutputs) n += k.size() + v.size();
    for (const auto& [k, v] : state.variables) n += k.size() + v.size();
    return n;
}

std::string budget_message(std::size_t budget) {
    return "run stopped: its outputs hold more than " + size_text(budget);
}

// Whether a step of a run that has not stopped may start at all; a nested
// step is counted against the run's nested budget here.
std::optional<StepResult> budget_refusal(const ShortcutStep& step, RuntimeState& state, std::uint32_t depth,
                                         const StepServices& services) {
    // The check comes before the step runs, so a step may push the total past the budget and only
    // the step after it is refused; a total exactly equal to the budget still passes.
    if (const std::size_t budget = services.run_output_budget; held_bytes(state) > budget)
        return step_error(step, budget_message(budget));
    // The count grows before the comparison, so the 10000th nested step runs and the 10001st is
    // refused; depth-0 steps are never counted.
    if (depth > 0 && ++state.nestedSteps > kMaxNestedSteps) return step_error(step, std::string(kNestedBudgetMessage));
    return std::nullopt;
}

}  // namespace

StepResult run_or_skip_step(const ShortcutStep& step, std::size_t position, RuntimeState& state,
                            const std::vector<Shortcut>& shortcuts, const std::string& vault_dir,
                            std::uint32_t depth, const StepServices& services) {
    // A stopped run gets Skipped with the "shortcut stopped" message, and the state is left
    // untouched.
    if (state.stopped)
        return StepResult{step.id, step.type, StepStatus::Skipped, std::nullopt, std::string(kSkippedMessage)};
    StepResult result = execute_step(step, state, shortcuts, vault_dir, depth, services);
    if (result.output) {
        state.stepOutputs[step.id] = *result.output;
        // run_steps passes positions starting at 1, so its first step is also filed under
        // positional_step_id(1); 0 files the output under the id only.
        if (position != 0) state.stepOutputs[positional_step_id(position)] = *result.output;
    }
    return result;
}

std::vector<StepResult> run_steps(const std::vector<ShortcutStep>& steps, RuntimeState& state,
                                  const std::vector<Shortcut>& shortcuts,
                                  const std::string& vault_dir, std::uint32_t depth,
                                  const StepServices& services) {
    std::vector<StepResult> results;
    results.reserve(steps.size());
    std::size_t n = 0;
    for (const auto& step : steps) {
        // Refused and skipped steps count too, so n always matches the step's place in the list.
        ++n;
        // A stopped run sends each step straight to be reported Skipped, with no budget check or
        // nested counting. A refusal does not set stopped, but the held bytes and the nested count
        // never shrink, so each later step is refused as well.
        if (!state.stopped) {
            if (auto refused = budget_refusal(step, state, depth, services)) {
                results.push_back(std::move(*refused));
                continue;
            }
        }
        results.push_back(run_or_skip_step(step, n, state, shortcuts, vault_dir, depth, services));
    }
    return results;
}

}  // namespace tavrin
