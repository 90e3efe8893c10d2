// Small builders shared by the engine tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/dispatch.h"
#include "engine/run_model.h"
#include "engine/step_services.h"

namespace tavrin::test {

// Sets only the id, type, value and parameter. The parameter defaults to absent, which
// set-variable treats differently from an empty string.
inline ShortcutStep step(std::string id, std::string type, std::string value = "",
                         std::optional<std::string> parameter = std::nullopt) {
    ShortcutStep s;
    s.id = std::move(id);
    s.type = std::move(type);
    s.value = std::move(value);
    s.parameter = std::move(parameter);
    return s;
}

inline Shortcut shortcut(std::string id, std::string name, std::vector<ShortcutStep> steps) {
    Shortcut s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.steps = std::move(steps);
    return s;
}

// The real services, for the tests that need no fake.
inline const StepServices& real_services() {
    // Built once on first use and shared by every caller, so a test needing other settings copies
    // it rather than changing it.
    static const StepServices services = default_step_services();
    return services;
}

inline StepResult run_one(const ShortcutStep& s, RuntimeState& state,
                          const std::vector<Shortcut>& shortcuts = {},
                          const StepServices& services = real_services()) {
    // Runs at nesting depth 0 with "/tmp" as the path argument.
    return execute_step(s, state, shortcuts, "/tmp", 0, services);
}

}  // namespace tavrin::test
