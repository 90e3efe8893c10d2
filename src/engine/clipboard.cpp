#include "engine/clipboard.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/modules.h"

namespace tavrin {

// Defined only where the GTK side is linked in (the modules, the tests); the
// executable has no definition and uses the clipboard module instead.
[[gnu::weak]] std::shared_ptr<Clipboard> make_default_gtk_clipboard();

namespace {

// Hands each copy to the clipboard module, loaded on the first one.
class ModuleClipboard final : public Clipboard {
public:
    std::optional<std::string> set_text(const std::string& text) override {
        static const Result<void*> entry = module_symbol(kClipboardModule, kClipboardEntry);
        if (!entry) return "clipboard unavailable: " + entry.error();
        char* error = reinterpret_cast<ClipboardEntry>(*entry)(text.data(), text.size());
        if (error == nullptr) return std::nullopt;
        std::string out(error);
        std::free(error);
        return out;
    }
};

std::mutex g_instance_mu;
std::shared_ptr<Clipboard> g_instance;

}  // namespace

std::shared_ptr<Clipboard> clipboard() {
    std::lock_guard lock(g_instance_mu);
    if (!g_instance) {
        if (make_default_gtk_clipboard) {
            g_instance = make_default_gtk_clipboard();
        } else {
            g_instance = std::make_shared<ModuleClipboard>();
        }
    }
    return g_instance;
}

void set_clipboard(std::shared_ptr<Clipboard> instance) {
    std::lock_guard lock(g_instance_mu);
    g_instance = std::move(instance);
}

}  // namespace tavrin
