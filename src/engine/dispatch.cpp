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

const std::vector<std::string_view> kCalculatorTypes{"calculate"};
const std::vector<std::string_view> kSystemTypes{"run-shell-command", "save-file",  "list-folder",
                                                 "create-folder",     "open-url",   "send-email",
                                                 "copy-clipboard"};
const std::vector<std::string_view> kWebTypes{"web-request", "nimbra-response", "nimbra-chat",
                                              "openai-response"};

bool contains(const std::vector<std::string_view>& list, std::string_view type) {
    return std::find(list.begin(), list.end(), type) != list.end();
}

StepResult unsupported(const ShortcutStep& step) {
    return StepResult{step.id, step.type, StepStatus::Unsupported, std::nullopt,
                      std::string(kUnsupportedMessage)};
}

std::optional<StepResult> run_family(StepContext& ctx) {
    const std::string& type = ctx.step.type;
    if (contains(text_step_types(), type)) return run_text_step(ctx);
    if (contains(control_step_types(), type)) return run_control_step(ctx);
    if (contains(kCalculatorTypes, type)) return run_calculator_step(ctx);
    if (contains(kSystemTypes, type)) return run_system_step(ctx);
    if (contains(kWebTypes, type)) return run_web_step(ctx);
    return std::nullopt;
}

}  // namespace

std::vector<std::string_view> supported_step_types() {
    std::vector<std::string_view> all;
    for (const auto* list : {&text_step_types(), &control_step_types(), &kCalculatorTypes,
                             &kSystemTypes, &kWebTypes})
        all.insert(all.end(), list->begin(), list->end());
    return all;
}

StepResult execute_step(const ShortcutStep& step, RuntimeState& state,
                        const std::vector<Shortcut>& shortcuts, const std::string& vault_dir,
                        std::uint32_t depth, const StepServices& services) {
    // A step must never take the run down with it: anything thrown becomes its error.
    try {
        std::optional<std::string> parameter;
        if (step.parameter) parameter = interpolate(*step.parameter, state);
        StepContext ctx{step, interpolate(step.value, state), std::move(parameter), state, shortcuts,
                        vault_dir, depth, services};
        if (auto result = run_family(ctx)) {
            result->stepId = step.id;
            result->type = step.type;
            return std::move(*result);
        }
        return unsupported(step);
    } catch (const std::exception& e) {
        return step_error(step, std::string("failed to run step: ") + e.what());
    } catch (...) {
        return step_error(step, "failed to run step: unknown error");
    }
}

}  // namespace tavrin
