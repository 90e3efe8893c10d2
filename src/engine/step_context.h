// What a step family's code gets from the dispatcher: the step with its value
// and parameter already filled in, and the run it belongs to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_model.h"
#include "engine/step_services.h"

namespace tavrin {

struct StepContext {
    const ShortcutStep& step;
    std::string value;                     // placeholders filled
    std::optional<std::string> parameter;  // placeholders filled; absent stays absent
    RuntimeState& state;
    const std::vector<Shortcut>& shortcuts;
    const std::string& vault_dir;
    std::uint32_t depth;
    const StepServices& services;
};

// Each family answers for its own types and returns nullopt for any other.
// Calculator: calculate.
std::optional<StepResult> run_calculator_step(StepContext& ctx);
// Shell, files, desktop: run-shell-command, save-file, list-folder, create-folder,
// open-url, send-email, copy-clipboard.
std::optional<StepResult> run_system_step(StepContext& ctx);
// Network: web-request, nimbra-response, nimbra-chat, openai-response.
std::optional<StepResult> run_web_step(StepContext& ctx);

}  // namespace tavrin
