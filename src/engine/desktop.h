// Handing things to the desktop through the step services: a link or a path
// to its default application, a text to its clipboard. Steps and the window's
// commands both use these.
#pragma once

#include <string>

#include "core/result.h"
#include "engine/step_services.h"

namespace tavrin {

// Waits for the opener; fails when it cannot start or exits with another status than 0.
Status open_with_default_app(const StepServices& services, const std::string& target);

// The error text is the clipboard's own ("clipboard unavailable: ..." or
// "failed to copy to clipboard: ...").
Status copy_to_clipboard(const StepServices& services, const std::string& text);

}  // namespace tavrin
