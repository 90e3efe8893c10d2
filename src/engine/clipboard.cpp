#include "engine/clipboard.h"

#include <cstdlib>
#include <mutex>

#include "core/modules.h"

namespace tavrin {

// Defined only where the GTK side is linked in (the modules, the tests); the
// executable has no definition and uses the clipboard module instead.
[[gnu::weak]] std::shared_ptr<Clipboard> make_default_gtk_clipboard();

namespace {

// Hands each copy to the clipboard module, loaded on the first one.
class ModuleClipboard final : public Clipboard {
public:
    Status set_text(const std::string& text) override {
        static const Result<void*> entry = module_symbol(kClipboardModule, kClipboardEntry);
        if (!entry) return fail("clipboard unavailable: " + entry.error());
        char* error = reinterpret_cast<ClipboardEntry>(*entry)(text.data(), text.size());
        if (error == nullptr) return {};
        std::string out(error);
        std::free(error);
        return fail(std::move(out));
    }
};

// Picks on the first copy, as the GTK side's choice depends on which thread
// runs the main loop by then.
class DefaultClipboard final : public Clipboard {
public:
    Status set_text(const std::string& text) override {
        std::call_once(picked_, [this] {
            if (make_default_gtk_clipboard) {
                chosen_ = make_default_gtk_clipboard();
            } else {
                chosen_ = std::make_shared<ModuleClipboard>();
            }
        });
        return chosen_->set_text(text);
    }

private:
    std::once_flag picked_;
    std::shared_ptr<Clipboard> chosen_;
};

}  // namespace

std::shared_ptr<Clipboard> make_default_clipboard() { return std::make_shared<DefaultClipboard>(); }

}  // namespace tavrin
