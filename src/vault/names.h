// Name rules of the vault: file-name stems from shortcut names, and which
// category folder names are acceptable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavrin {

// A non-empty stem of ASCII lower-case letters, digits and single inner hyphens;
// "shortcut" when the name holds no ASCII letter or digit after lower-casing.
std::string slugify(std::string_view text);

// Whether the name may be used as a category folder; the errors are
// "folder name is empty" and "invalid folder name '<name as given>'".
// Only checks; callers trim the name themselves.
Status validate_folder_name(std::string_view name);

}  // namespace tavrin
