// Placeholder filling and step inputs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/run_model.h"

namespace tavrin {

// Fills "{input}", "{step:<key>}" and "{<variable>}" (in that order); secure
// variables are never filled in.
std::string interpolate(std::string_view text, const RuntimeState& state);

// A blank text or "Shortcut Input" stands for the current output.
std::string resolve_input(std::string_view text, const RuntimeState& state);

// A named parameter filled in; nothing when missing or blank after filling.
std::optional<std::string> step_param(const ShortcutStep& step, const RuntimeState& state,
                                      std::string_view key);

}  // namespace tavrin
