// The ".tv" reader's two ways in. A file in exactly the layout the writer
// makes (most files of a vault) is read by a scanner of that layout alone,
// several times faster than a YAML parser; any other text goes to the YAML
// reader. Both give the same record for every text the scanner takes.
#pragma once

#include <optional>
#include <string_view>

#include "core/result.h"
#include "vault/tv_format.h"

namespace tavrin {

// The record of a text (valid UTF-8) in the writer's own layout; nullopt for
// any other text, which the scanner leaves to the YAML reader.
std::optional<TvShortcut> read_own_layout(std::string_view text);

// The YAML reader alone: what read_tv_text gives for any text.
Result<TvShortcut> read_tv_yaml(std::string_view text);

}  // namespace tavrin
