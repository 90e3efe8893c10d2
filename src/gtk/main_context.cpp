/*
 * Hands functions to a GLib main context from other threads. post wraps the function in a heap
 * std::function attached to a one-shot idle source. post_and_wait builds on post with a shared
 * done flag and a condition variable, or runs the function directly when the caller already owns
 * the context.
 */
#include "gtk/main_context.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace tavrin {

void post(GMainContext* ctx, std::function<void()> fn) {
    GSource* source = g_idle_source_new();
    // The priority is raised from the idle default, so posted work is dispatched alongside
    // ordinary events rather than only when the loop is idle.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            // An exception must not unwind through GLib's C dispatch code, so it is swallowed
            // here.
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {}
            // The source runs only once. Removing it makes GLib call the destroy notify, which
            // frees the heap copy.
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, ctx);
    // The context keeps its own reference after attach, so dropping ours leaves the source alive
    // until it has run.
    g_source_unref(source);
}

bool post_and_wait(GMainContext* ctx, std::function<void()> fn, std::chrono::milliseconds limit) {
    if (g_main_context_is_owner(ctx)) {
        try {
            fn();
        } catch (...) {}
        return true;
    }
    // Shared with the queued task, which may outlive a caller that gave up.
    struct Done {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    };
    auto state = std::make_shared<Done>();
    post(ctx, [state, fn = std::move(fn)] {
        try {
            fn();
        } catch (...) {}
        {
            std::lock_guard lock(state->mu);
            state->done = true;
        }
        state->cv.notify_all();
    });
    std::unique_lock lock(state->mu);
    // The predicate guards against spurious wakeups. On a timeout the task still holds state and
    // may run later.
    return state->cv.wait_for(lock, limit, [&] { return state->done; });
}

}  // namespace tavrin
