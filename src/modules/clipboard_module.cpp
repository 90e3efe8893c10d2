// The clipboard module: the GTK clipboard for MCP mode, loaded on the first
// copy so that sessions without one never load GTK.
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "core/version.h"
#include "gtk/gtk_clipboard.h"
#include "modules/module_export.h"

namespace {

char* copy_of(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace

TAVRIN_MODULE_EXPORT constexpr auto tavrin_module_version = std::to_array(tavrin::kVersion);

TAVRIN_MODULE_EXPORT char* tavrin_clipboard_set_text_v1(const char* text, std::size_t size) {
    try {
        static const auto board = tavrin::make_standalone_gtk_clipboard();
        const auto copied = board->set_text(std::string(text, size));
        return copied ? nullptr : copy_of(copied.error());
    } catch (const std::exception& e) {
        return copy_of(std::string("failed to copy to clipboard: ") + e.what());
    } catch (...) {
        return copy_of("failed to copy to clipboard: unknown failure");
    }
}
