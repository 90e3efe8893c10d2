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

// A clipboard that picks on its first copy: the GTK clipboard's own choice
// (make_default_gtk_clipboard, gtk/gtk_clipboard.h) when the GTK side is
// linked into this program, else the clipboard module, loaded then (MCP mode).
std::shared_ptr<Clipboard> make_default_clipboard();

}  // namespace tavrin
