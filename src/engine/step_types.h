// The step types that work on text, lists, variables and the flow of a run,
// and the helpers they share.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/step_context.h"

namespace tavrin {

// Cut at "\n" (a "\r" before it goes too); no empty last line after a final
// break; the empty text has no lines.
std::vector<std::string_view> text_lines(std::string_view text);

std::string title_case(std::string_view text);
std::string title_case_word(std::string_view word);
// Full Unicode case mappings in the root locale.
std::string to_upper_full(std::string_view text);
std::string to_lower_full(std::string_view text);

std::size_t random_index(std::size_t count);
const Shortcut* find_shortcut_by_id_or_name(const std::vector<Shortcut>& shortcuts,
                                            std::string_view text);

// Text and list steps: text, get-text, show-result, comment, split, count,
// combine-text, replace-text, change-case, trim-whitespace.
const std::vector<std::string_view>& text_step_types();
std::optional<StepResult> run_text_step(StepContext& ctx);
// Variables and control: wait, set-variable, get-variable, get-list-item,
// stop-shortcut, stop-output, device-details, run-shortcut.
const std::vector<std::string_view>& control_step_types();
std::optional<StepResult> run_control_step(StepContext& ctx);

// Every type execute_step runs, in no particular order.
std::vector<std::string_view> supported_step_types();

}  // namespace tavrin
