// What a step family's code gets from the dispatcher: the step with its value
// and parameter already filled in, and the run it belongs to. Types only.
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

}  // namespace tavrin
