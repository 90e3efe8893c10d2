// Desktop mode: builds the window host and runs its event loop.
#pragma once

#include <string>

namespace tavrin {

// Runs the desktop app on the calling (main) thread. When the window closes it
// ends the process itself (status 0); it returns only when start-up failed,
// with the failure status, after writing the fatal message to standard error.
int run_desktop_host(const std::string& config_dir);

}  // namespace tavrin
