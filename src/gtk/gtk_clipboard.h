// The GTK clipboard: linked into the desktop and clipboard modules (and the
// tests) only; the executable itself never links GTK.
#pragma once

#include <functional>
#include <memory>

#include "engine/clipboard.h"

namespace tavrin {

// Runs a task on the GTK thread and returns once it has run there.
using GtkThreadRunner = std::function<void(std::function<void()>)>;

// GTK clipboard for a process whose GTK is already initialised and whose main
// loop runs elsewhere (the desktop window). `run_on_gtk_thread` must run the
// task on the GTK thread and return after it has run; it is called from the
// copying thread. The desktop host's step services carry this one.
std::shared_ptr<Clipboard> make_gtk_clipboard(GtkThreadRunner run_on_gtk_thread);

// A runner for the default GLib main context: runs the task directly when the
// caller owns the context (the GTK main thread), else hands it to the context
// and waits for it.
void run_on_default_main_context(std::function<void()> task);

// The dedicated-thread clipboard: on first use it starts a thread that
// initialises GTK for X11 (gtk_init_check) and runs gtk_main, which keeps
// serving the copied text. Without a display it fails with "clipboard
// unavailable: ...". Must not be used in a process that initialises GTK itself.
std::shared_ptr<Clipboard> make_standalone_gtk_clipboard();

// When another thread runs the default main loop (the desktop window), copies
// go to that loop; otherwise a dedicated GTK thread is started. The clipboard
// module's choice.
std::shared_ptr<Clipboard> make_default_gtk_clipboard();

}  // namespace tavrin
