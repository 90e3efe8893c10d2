/*
 * Copies text through an entry point looked up in the clipboard module. The module returns null on
 * success or an error string, which is copied and then released with std::free.
 */
#include "engine/clipboard.h"

#include <cstdlib>

#include "core/modules.h"

namespace tavrin {

namespace {

class ModuleClipboard final : public Clipboard {
public:
    Status set_text(const std::string& text) override {
        // Static, so the lookup and any failure happen once; later copies reuse that outcome
        // without retrying.
        static const Result<void*> entry = module_symbol(kClipboardModule, kClipboardEntry);
        if (!entry) return fail("clipboard unavailable: " + entry.error());
        char* error = reinterpret_cast<ClipboardEntry>(*entry)(text.data(), text.size());
        if (error == nullptr) return {};
        std::string out(error);
        std::free(error);
        return fail(std::move(out));
    }
};

}  // namespace

std::shared_ptr<Clipboard> make_module_clipboard() { return std::make_shared<ModuleClipboard>(); }

}  // namespace tavrin
