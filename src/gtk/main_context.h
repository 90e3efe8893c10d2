// Work handed to a GLib main context from other threads.
#pragma once

#include <functional>

#include <glib.h>

namespace tavrin {

// Queues `fn` on `ctx`: it runs on the thread that next iterates the context,
// never on the caller, not even when the caller could take the context
// (g_main_context_invoke would run it there, beside the loop's own thread).
// An exception from `fn` is dropped.
void post_to_context(GMainContext* ctx, std::function<void()> fn);

}  // namespace tavrin
