// Variables and control: wait, set-variable, get-variable, get-list-item,
// stop-shortcut, stop-output, device-details, run-shortcut.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/step_context.h"

namespace tavrin {

std::size_t random_index(std::size_t count);

const std::vector<std::string_view>& control_step_types();
// Nothing for a type of another family.
std::optional<StepResult> run_control_step(StepContext& ctx);

}  // namespace tavrin
