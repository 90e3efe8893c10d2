// Small builders shared by the engine tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/run_model.h"

namespace tavrin::test {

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

inline StepResult run_one(const ShortcutStep& s, RuntimeState& state,
                          const std::vector<Shortcut>& shortcuts = {}) {
    return execute_step(s, state, shortcuts, "/tmp", 0);
}

}  // namespace tavrin::test
