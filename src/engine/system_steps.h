// Shell, file and desktop steps, and the helpers that the desktop commands share.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run_model.h"
#include "engine/step_services.h"

namespace tavrin {

// A path beginning with "/" as it is; anything else joined onto the vault folder.
std::string resolve_vault_path(const std::string& vault_dir, const std::string& path);

// Creates missing parent folders, then writes the file whole. Nothing or the error text.
std::optional<std::string> write_text_file(const std::string& path, std::string_view text);

// The names directly inside the folder, sorted by bytes, one per line.
Result<std::string> list_folder_entries(const std::string& path);

// Keeps A-Z, a-z, 0-9, "-._~" and `keep`; every other byte becomes "%XX".
std::string percent_encode(std::string_view text, std::string_view keep = {});

// Hands the target to the services' opener and waits for it. Nothing or the error text.
std::optional<std::string> open_with_default_app(const StepServices& services, const std::string& target);

// Through the services' clipboard. Nothing or the error text.
std::optional<std::string> copy_to_clipboard(const StepServices& services, const std::string& text);

// The `command` parameter with its placeholders filled so that no filled value
// is ever read as shell syntax: each value travels in an environment variable
// and the command refers to it, quoted for the spot where it stands.
// Where the filler cannot be sure how the shell reads the spot of a placeholder
// (inside "${...}" or "$((...))", or after syntax it does not follow), `error`
// says so and the step fails instead of guessing.
struct ShellCommand {
    std::string text;
    std::vector<std::string> env;  // "NAME=value"
    std::optional<std::string> error;
};
ShellCommand interpolate_shell(std::string_view text, const RuntimeState& state);

}  // namespace tavrin
