// Filling placeholders into a shell command so that no filled value is ever
// read as shell syntax.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "engine/placeholders.h"
#include "engine/run_model.h"

namespace tavrin {

// The command with its placeholders filled: each value travels in an
// environment variable and the command refers to it, quoted for the spot
// where it stands.
struct ShellCommand {
    std::string text;
    std::vector<std::string> env;  // "NAME=value"
};

// Where the filler cannot be sure how the shell reads the spot of a placeholder
// (inside "${...}" or "$((...))", or after syntax it does not follow), the
// error says so ("cannot fill {v} safely: ...") and the step fails instead of
// guessing. A command whose text and values would pass `limit` bytes fails with
// fill_limit_message.
Result<ShellCommand> interpolate_shell(std::string_view text, const RuntimeState& state, std::size_t limit);

}  // namespace tavrin
