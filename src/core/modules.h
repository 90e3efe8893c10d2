// The program's own loadable modules: shared objects built and installed with
// the executable and found from its location, so that MCP mode never loads the
// window's libraries (GTK, WebKit) unless a step needs them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tavrin {

// The window host with the whole back end it serves.
inline constexpr std::string_view kDesktopModule = "tavrin-desktop.so";
// Runs the desktop app; returns only when start-up failed, with the exit status.
inline constexpr const char* kDesktopEntry = "tavrin_desktop_main_v1";
using DesktopEntry = int (*)(const char* config_dir);

// The GTK clipboard for a process that does not run GTK itself (MCP mode).
inline constexpr std::string_view kClipboardModule = "tavrin-clipboard.so";
// Copies `size` bytes of text; returns null, or the error text, which the
// caller releases with free().
inline constexpr const char* kClipboardEntry = "tavrin_clipboard_set_text_v1";
using ClipboardEntry = char* (*)(const char* text, std::size_t size);

// Every module exports its program version under this name, a NUL-terminated text.
inline constexpr const char* kModuleVersionSymbol = "tavrin_module_version";

// The paths tried for a module, in order: beside the executable (the build
// folder), then the module folder of the installed layout relative to it.
std::vector<std::string> module_paths(std::string_view file_name);

// Loads the module (once; it is never unloaded) and resolves one entry point.
// The error says which module failed and why.
Result<void*> module_symbol(std::string_view file_name, const char* symbol);

}  // namespace tavrin
