/*
 * Routes one step to its handler. dispatch_table joins the handler tables of the text, control,
 * calculator, system and web families, in that order. execute_step interpolates the step's value
 * and parameter against the run state, builds a StepContext and runs the table. If no result comes
 * back, it returns an Unsupported result.
 */
#include "engine/dispatch.h"

#include <algorithm>
#include <exception>

#include "engine/calculator.h"
#include "engine/control_steps.h"
#include "engine/placeholders.h"
#include "engine/step_services.h"
#include "engine/system_steps.h"
#include "engine/text_steps.h"
#include "engine/web_steps.h"

namespace tavrin {

namespace {

StepResult unsupported(const ShortcutStep& step) {
    return StepResult{step.id, step.type, StepStatus::Unsupported, std::nullopt,
                      std::string(kUnsupportedMessage)};
}

// Every family's table, joined.
const std::vector<StepHandler>& dispatch_table() {
    // Built once, on first use, by the static initialisation.
    static const std::vector<StepHandler> table = [] {
        std::vector<StepHandler> all;
        for (std::span<const StepHandler> family : {text_step_handlers(), control_step_handlers(),
                                                    calculator_step_handlers(), system_step_handlers(),
                                                    web_step_handlers()})
            all.insert(all.end(), family.begin(), family.end());
        return all;
    }();
    return table;
}

}  // namespace

bool runs_step_type(std::string_view type) {
    const auto& table = dispatch_table();
    // A linear search over the joined table of every family.
    return std::any_of(table.begin(), table.end(), [type](const StepHandler& h) { return h.type == type; });
}

StepResult execute_step(const ShortcutStep& step, RuntimeState& state,
                        const std::vector<Shortcut>& shortcuts, const std::string& vault_dir,
                        std::uint32_t depth, const StepServices& services) {
    // A step must never take the run down with it: anything thrown becomes its error.
    try {
        const std::size_t limit = services.run_output_budget;
        std::optional<std::string> parameter;
        // Both parameter and value are filled within the run's output budget. A FillTooLarge
        // thrown while filling is reported below with its own text.
        if (step.parameter) parameter = interpolate(*step.parameter, state, limit);
        std::string value = interpolate(step.value, state, limit);
        StepContext ctx{step, std::move(value), std::move(parameter), state, shortcuts, vault_dir, depth, services};
        if (auto result = run_from_table(dispatch_table(), ctx)) {
            // The id and type are overwritten from the step itself, so whatever a handler put
            // there does not matter.
            result->stepId = step.id;
            result->type = step.type;
            return std::move(*result);
        }
        return unsupported(step);
    } catch (const FillTooLarge& e) {
        return step_error(step, e.what());
    } catch (const std::exception& e) {
        return step_error(step, std::string("failed to run step: ") + e.what());
    } catch (...) {
        return step_error(step, "failed to run step: unknown error");
    }
}

}  // namespace tavrin
