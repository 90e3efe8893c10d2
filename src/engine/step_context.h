// What a step family's code gets from the dispatcher: the step with its value
// and parameter already filled in, and the run it belongs to; and the row of a
// family's table that names a type it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// One type a family runs and the code that runs it. The families' tables,
// joined, are the dispatch table: the one list of what the engine runs.
struct StepHandler {
    std::string_view type;
    StepResult (*run)(StepContext& ctx);
};

// The table's handler for the step's type, run; nothing for a type not in it.
inline std::optional<StepResult> run_from_table(std::span<const StepHandler> table, StepContext& ctx) {
    for (const StepHandler& h : table)
        if (h.type == ctx.step.type) return h.run(ctx);
    return std::nullopt;
}

}  // namespace tavrin
