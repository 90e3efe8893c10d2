#include "core/sys_error.h"

#include <clocale>
#include <cstring>
#include <locale.h>

namespace tavrin {

std::string sys_error_text(int err) {
    // The C locale keeps the text stable whatever locale GTK switched to.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const char* text = c_locale ? strerror_l(err, c_locale) : nullptr;
    std::string out = text ? text : "Unknown error";
    out += " (os error " + std::to_string(err) + ")";
    return out;
}

}  // namespace tavrin
