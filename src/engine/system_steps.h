// Shell and file steps (run-shell-command, save-file, list-folder,
// create-folder) and the desktop ones (open-url, send-email, copy-clipboard),
// with the path and text helpers that the commands share.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "engine/step_context.h"

namespace tavrin {

// A path beginning with "/" as it is; anything else joined onto the vault folder.
std::string resolve_vault_path(const std::string& vault_dir, const std::string& path);

// Creates missing parent folders, then writes the file whole.
Status write_text_file(const std::string& path, std::string_view text);

// The names directly inside the folder, sorted by bytes, one per line.
Result<std::string> list_folder_entries(const std::string& path);

// Keeps A-Z, a-z, 0-9, "-._~" and `keep`; every other byte becomes "%XX".
std::string percent_encode(std::string_view text, std::string_view keep = {});

std::span<const StepHandler> system_step_handlers();
// The family's step, its exceptions as its error; nothing for a type of another family.
std::optional<StepResult> run_system_step(StepContext& ctx);

}  // namespace tavrin
