// Text and list steps: text, get-text, show-result, comment, split, count,
// combine-text, replace-text, change-case, trim-whitespace; and their text helpers.
#pragma once

#include <optional>
#include <span>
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

std::span<const StepHandler> text_step_handlers();

}  // namespace tavrin
