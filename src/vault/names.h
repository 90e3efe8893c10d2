// Name rules of the vault: file-name stems from shortcut names, and which
// category folder names are acceptable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// A non-empty stem of ASCII lower-case letters, digits and single inner hyphens;
// "shortcut" when the name holds no ASCII letter or digit after lower-casing.
std::string slugify(std::string_view text);

// nullopt when the name may be used as a category folder, else
// "folder name is empty" or "invalid folder name '<name as given>'".
// Only checks; callers trim the name themselves.
std::optional<std::string> validate_folder_name(std::string_view name);

}  // namespace tavrin
