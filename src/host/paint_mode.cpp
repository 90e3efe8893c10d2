/*
 * Sets WebKit's CPU painting variable when the user left it unset and /dev/dri shows no render
 * node.
 */
#include "host/paint_mode.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace tavrin {

bool paint_on_cpu(const char* user_choice, const std::filesystem::path& dri_dir) {
    if (user_choice) return false;
    std::error_code ec;
    // A missing or unreadable folder ends the loop with no node seen, so it counts as no GPU.
    for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD")) return false;
    }
    return true;
}

void choose_paint_mode() {
    if (paint_on_cpu(std::getenv(kCpuPaintingVariable), "/dev/dri")) ::setenv(kCpuPaintingVariable, "1", 0);
}

}  // namespace tavrin
