// Work handed to a GLib main context from other threads.
#pragma once

#include <chrono>
#include <functional>

#include <glib.h>

namespace tavrin {

// Queues `fn` on `ctx`: it runs on the thread that next iterates the context,
// never on the caller, not even when the caller could take the context
// (g_main_context_invoke would run it there, beside the loop's own thread).
// An exception from `fn` is dropped.
void post(GMainContext* ctx, std::function<void()> fn);

// Runs `fn` on the thread that iterates `ctx` and waits for it, at most
// `limit`. The thread that owns the context, being that thread, runs it at
// once: queued, it would wait for itself. False when `fn` had not run by the
// limit; it may still run later. An exception from `fn` is dropped.
bool post_and_wait(GMainContext* ctx, std::function<void()> fn, std::chrono::milliseconds limit);

}  // namespace tavrin
