// The desktop module: the window host (GTK, WebKit) with the back end it
// serves, loaded by the executable in desktop mode only.
#include <array>
#include <cstdio>
#include <exception>

#include "host/desktop_host.h"
#include "core/version.h"
#include "modules/module_export.h"

TAVRIN_MODULE_EXPORT constexpr auto tavrin_module_version = std::to_array(tavrin::kVersion);

TAVRIN_MODULE_EXPORT int tavrin_desktop_main_v1(const char* config_dir) {
    // No exception may cross into the executable's C call.
    try {
        return tavrin::run_desktop_host(config_dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrin: desktop start-up failed: %s\n", e.what());
    } catch (...) {
        std::fputs("tavrin: desktop start-up failed\n", stderr);
    }
    return 1;
}
