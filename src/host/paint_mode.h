// How WebKit paints the page. It paints through GL whenever GL is there; on a
// machine without a GPU that GL is Mesa's software rasterizer, where WebKit's
// CPU painting draws the same picture sooner and in less memory (at 1,000
// shortcuts under Xvfb: cards 0.2-0.3 s sooner, a keystroke 30 ms quicker,
// 75 MiB less). A GPU keeps WebKit's own choice, and so does a user who has
// set WEBKIT_SKIA_ENABLE_CPU_RENDERING to anything.
#pragma once

#include <filesystem>

namespace tavrin {

inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// True when the page is to be painted on the CPU: the user has not set the
// variable (`user_choice` is its value, or null) and `dri_dir` holds no GPU
// render node ("renderD…").
bool paint_on_cpu(const char* user_choice, const std::filesystem::path& dri_dir);

// Sets the variable for WebKit's processes, which inherit this process's
// environment, when paint_on_cpu says so for /dev/dri. Call before any other
// thread starts.
void choose_paint_mode();

}  // namespace tavrin
