// Text and list steps: text, get-text, show-result, comment, split, count,
// combine-text, replace-text, change-case, trim-whitespace; and their text helpers.
#pragma once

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

const std::vector<std::string_view>& text_step_types();
// Nothing for a type of another family.
std::optional<StepResult> run_text_step(StepContext& ctx);

}  // namespace tavrin
