// Full Unicode case mapping (ICU, root locale): a character may map to
// several ("ß" upper-cases to "SS"), a final capital sigma lower-cases to "ς".
// Invalid UTF-8 is first replaced as lossy_utf8 does; should ICU fail, that
// text comes back unmapped.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

std::string to_upper_full(std::string_view text);
std::string to_lower_full(std::string_view text);

}  // namespace tavrin
