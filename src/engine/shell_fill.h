// Filling placeholders into a shell command so that, at each placeholder's
// place, sh reads the value as one word of data.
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

// The most one argument or environment entry of a started program may hold.
inline constexpr std::size_t kMaxExecString = std::size_t{128} << 10;

// A place that sh, or a command it runs, reads as code, arithmetic or a name,
// and a place that shells read differently, fail with "cannot fill {v} safely:
// <why>" (the rules are in shell_fill.cpp). A command whose text and values
// would pass `limit` bytes fails with fill_limit_message.
Result<ShellCommand> interpolate_shell(std::string_view text, const RuntimeState& state, std::size_t limit);

// A run-shell-command template. One that is one placeholder, blanks around it
// aside, stands for a whole text: that text is the command, and the
// placeholders in it are filled as values, as in any command.
Result<ShellCommand> fill_shell_command(std::string_view text, const RuntimeState& state, std::size_t limit);

}  // namespace tavrin
