/*
 * Turns the step services' open and clipboard calls into Status values with whole error texts.
 */
#include "engine/desktop.h"

#include <exception>

#include "core/utf8.h"

namespace tavrin {

Status open_with_default_app(const StepServices& services, const std::string& target) {
    // An error means the opener could not run, and it keeps its errno. false means the opener ran
    // but reported failure.
    Result<bool> r = services.open(target);
    if (!r) return fail("failed to open '" + lossy_utf8(target) + "': " + r.error(), r.error_errno());
    if (!*r) return fail("failed to open '" + lossy_utf8(target) + "'");
    return {};
}

Status copy_to_clipboard(const StepServices& services, const std::string& text) {
    try {
        return services.clipboard->set_text(text);
    } catch (const std::exception& e) {
        return fail("clipboard unavailable: " + std::string(e.what()));
    }
}

}  // namespace tavrin
