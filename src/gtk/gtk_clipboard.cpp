/*
 * Copies text to the GTK clipboard from any thread by handing the work to the thread that runs GTK
 * and waiting for its answer. Both Clipboard classes go through copy_via, which runs set_text_here
 * through a runner and reads the outcome from a shared CopyJob. GtkLoopClipboard uses a runner it
 * is given. StandaloneGtkClipboard first starts its own GTK thread, once per object, and then
 * posts to the default main context. The text lives in a heap string that GTK holds until it drops
 * the clipboard contents, and GTK reads it through provide_text each time another program pastes.
 */
#include "gtk/gtk_clipboard.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include <gtk/gtk.h>

#include "core/utf8.h"
#include "gtk/main_context.h"

namespace tavrin {
namespace {

// GTK calls this for each paste request and hands over the whole stored string in the requested
// text target, so the string must stay alive until drop_text runs.
void provide_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
    const auto* text = static_cast<const std::string*>(data);
    gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

// This clear callback runs once the clipboard no longer holds our data; it frees the heap string
// from set_text_here.
void drop_text(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

// Must run on the GTK thread.
Status set_text_here(const std::string& text) {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (cb == nullptr) return fail("clipboard unavailable: no clipboard on the default display");
    // Every text target GTK knows is offered, so any pasting program finds a format it accepts.
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    // GTK takes ownership of this heap copy only when set_with_data succeeds; otherwise it is
    // deleted below.
    auto* owned = new std::string(lossy_utf8(text));
    gboolean ok = gtk_clipboard_set_with_data(cb, targets, static_cast<guint>(count), provide_text, drop_text,
                                              owned);
    // GTK copies the target table during the call, so the table is freed right away.
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
    if (!ok) {
        // On refusal GTK has not taken the string and will not call drop_text, so the string is
        // freed here.
        delete owned;
        return fail("failed to copy to clipboard: the display refused the clipboard ownership");
    }
    // Lets a clipboard manager keep the text once this process has gone.
    gtk_clipboard_set_can_store(cb, nullptr, 0);
    return {};
}

// Holds the result for both the caller and the queued task. It is shared because the task may run
// after copy_via has returned on a timeout.
struct CopyJob {
    std::mutex mu;
    bool done = false;
    Status copied;
};

// The text is captured by value, so the task never touches the caller's string, which may already
// be gone.
Status copy_via(const GtkThreadRunner& run, const std::string& text) {
    auto job = std::make_shared<CopyJob>();
    run([job, text] {
        Status copied = set_text_here(text);
        std::lock_guard lock(job->mu);
        job->copied = std::move(copied);
        job->done = true;
    });
    std::lock_guard lock(job->mu);
    // If done is still false, the runner gave up waiting. A late run only writes into the shared
    // job, which nobody reads any more.
    if (!job->done) return fail("failed to copy to clipboard: the GTK main loop did not answer");
    return job->copied;
}

class GtkLoopClipboard final : public Clipboard {
public:
    explicit GtkLoopClipboard(GtkThreadRunner run) : run_(std::move(run)) {}
    Status set_text(const std::string& text) override {
        // An empty runner cannot reach GTK, so the copy fails here instead of calling it.
        if (!run_) return fail("clipboard unavailable: no GTK thread");
        return copy_via(run_, text);
    }

private:
    GtkThreadRunner run_;
};

// GTK may be initialised once per process; this thread does it in MCP mode.
class StandaloneGtkClipboard final : public Clipboard {
public:
    Status set_text(const std::string& text) override {
        std::call_once(once_, [this] { start(); });
        // A failed start is permanent: every later copy reports the same display error.
        if (!started_) return fail("clipboard unavailable: " + started_.error());
        // The GTK thread below iterates the default context.
        return copy_via(
            [](std::function<void()> task) {
                // The boolean from post_and_wait is dropped; copy_via detects a timeout through
                // the job's done flag.
                post_and_wait(g_main_context_default(), std::move(task), kGtkAnswerLimit);
            },
            text);
    }

private:
    // Blocks the first caller until the new thread has tried gtk_init_check and set ready_, so
    // started_ is final once start returns.
    void start() {
        std::unique_lock lock(mu_);
        std::thread([this] {
            gdk_set_allowed_backends("x11");
            gtk_disable_setlocale();  // number texts must not follow the locale
            bool ok = gtk_init_check(nullptr, nullptr);
            {
                std::lock_guard inner(mu_);
                if (!ok) {
                    const char* display = std::getenv("DISPLAY");
                    // An unset or empty DISPLAY gets a different message from a display that
                    // cannot be opened.
                    started_ = fail((display == nullptr || *display == '\0')
                                        ? std::string("no X11 display (DISPLAY is not set)")
                                        : "cannot open display '" + lossy_utf8(display) + "'");
                }
                ready_ = true;
            }
            cv_.notify_all();
            // This detached thread runs gtk_main for the life of the process. It iterates the
            // default context that set_text posts to.
            if (ok) gtk_main();  // keeps serving the copied text
        }).detach();
        cv_.wait(lock, [this] { return ready_; });
    }

    std::once_flag once_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool ready_ = false;
    Status started_;  // whether GTK came up on its thread
};

}  // namespace

std::shared_ptr<Clipboard> make_gtk_clipboard(GtkThreadRunner run_on_gtk_thread) {
    return std::make_shared<GtkLoopClipboard>(std::move(run_on_gtk_thread));
}

std::shared_ptr<Clipboard> make_standalone_gtk_clipboard() {
    // One per process: its thread lives until the process ends.
    static auto* instance = new std::shared_ptr<Clipboard>(std::make_shared<StandaloneGtkClipboard>());
    return *instance;
}

}  // namespace tavrin
