// System error texts in the form "<description> (os error N)".
#pragma once

#include <string>

namespace tavrin {

// Description of errno value `err` in the C locale, followed by " (os error <err>)".
std::string sys_error_text(int err);

}  // namespace tavrin
