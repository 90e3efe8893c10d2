// Runs one step: fills its value and parameter, hands it to the family that
// answers for its type, and turns anything thrown into the step's error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run_model.h"

namespace tavrin {

StepResult execute_step(const ShortcutStep& step, RuntimeState& state,
                        const std::vector<Shortcut>& shortcuts, const std::string& vault_dir,
                        std::uint32_t depth, const StepServices& services);

// Every type execute_step runs, in no particular order.
std::vector<std::string_view> supported_step_types();

}  // namespace tavrin
