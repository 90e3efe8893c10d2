// The desktop clipboard behind a small interface, so that tests and the two
// modes (GTK main loop in the window, no loop in MCP mode) can each supply theirs.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"

namespace tavrin {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Puts the text on the clipboard and keeps offering it after returning.
    // The error text is whole ("clipboard unavailable: ..." or
    // "failed to copy to clipboard: ...").
    virtual Status set_text(const std::string& text) = 0;
};

// The clipboard of a process without GTK (MCP mode): each copy goes to the
// clipboard module, loaded on the first one. The window puts its GTK loop's
// clipboard (gtk/gtk_clipboard.h) in the step services instead.
std::shared_ptr<Clipboard> make_module_clipboard();

}  // namespace tavrin
