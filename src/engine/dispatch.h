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

// Whether execute_step runs the type (exact text); the catalogue's
// `supported` column as list_actions shows it.
bool runs_step_type(std::string_view type);

}  // namespace tavrin
