// Desktop mode: builds the window host and runs its event loop.
#pragma once

#include <string>

namespace tavrin {

// Runs the desktop app on the calling (main) thread; returns the process's exit
// status once the window has closed or start-up failed.
int run_desktop_host(const std::string& config_dir);

}  // namespace tavrin
