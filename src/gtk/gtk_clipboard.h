// The GTK clipboard: linked into the desktop and clipboard modules (and the
// tests) only; the executable itself never links GTK.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "engine/clipboard.h"

namespace tavrin {

// Runs a task on the GTK thread and returns once it has run there, or once it
// gives up waiting for that thread (the copy then fails).
using GtkThreadRunner = std::function<void(std::function<void()>)>;

// How long a copy waits for the GTK thread to run it before the copy fails.
inline constexpr std::chrono::seconds kGtkAnswerLimit{10};

// GTK clipboard for a process whose GTK is already initialised and whose main
// loop runs elsewhere (the desktop window). `run_on_gtk_thread` is called from
// the copying thread (post_and_wait in gtk/main_context.h is the usual one).
// The desktop host's step services carry this one.
std::shared_ptr<Clipboard> make_gtk_clipboard(GtkThreadRunner run_on_gtk_thread);

// The dedicated-thread clipboard: on first use it starts a thread that
// initialises GTK for X11 (gtk_init_check) and runs gtk_main, which keeps
// serving the copied text. Without a display it fails with "clipboard
// unavailable: ...". Must not be used in a process that initialises GTK itself:
// the clipboard module's (MCP mode), never the window's.
std::shared_ptr<Clipboard> make_standalone_gtk_clipboard();

}  // namespace tavrin
