// Variables and control: wait, set-variable, get-variable, get-list-item,
// stop-shortcut, stop-output, device-details, run-shortcut.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "engine/step_context.h"

namespace tavrin {

std::size_t random_index(std::size_t count);

std::span<const StepHandler> control_step_handlers();

}  // namespace tavrin
