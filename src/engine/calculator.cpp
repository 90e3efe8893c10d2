#include "engine/step_context.h"

namespace tavrin {

std::optional<StepResult> run_calculator_step(StepContext&) { return std::nullopt; }

}  // namespace tavrin
