/*
 * Shows GTK native file choosers and hands each one's answer back to whoever asked, at most once.
 * show builds and displays a dialog and keeps an Open entry in open_, whose response handler
 * passes the picked filename to answer; answer takes the entry off the list, disconnects, hides
 * and unrefs the dialog, then calls the callback. wait serves any thread: on the main thread it
 * spins the default main context until the answer comes, elsewhere it posts show to the main loop
 * and blocks on a promise. cancel_all answers every entry still listed as cancelled.
 */
#include "host/file_dialogs.h"

#include <cstdlib>
#include <future>

#include "gtk/main_context.h"
#include "host/scripted_dialogs.h"

namespace tavrin {

namespace {

const char* process_env(const char* name) { return std::getenv(name); }

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Any exception the callback throws is swallowed here, so answer and the signal handler always
// return normally.
void answer_safely(const DialogAnswer& done, std::optional<std::string> path) {
    // Nothing may unwind into GTK's signal emission or the close.
    try {
        done(std::move(path));
    } catch (...) {}
}

}  // namespace

// A file dialog on screen and whoever waits for its answer.
struct FileDialogs::Open {
    FileDialogs* owner = nullptr;
    GtkFileChooserNative* native = nullptr;
    gulong response_handler = 0;
    DialogAnswer done;
};

FileDialogs::FileDialogs(const std::atomic<bool>& closing) : closing_(closing) {}

FileDialogs::~FileDialogs() = default;

void FileDialogs::show(const DialogRequest& req, DialogAnswer done) {
    // Asked for once the close began: as if cancelled.
    if (closing_) return answer_safely(done, std::nullopt);
    const bool save = req.action == GTK_FILE_CHOOSER_ACTION_SAVE;
    // Every action other than save or folder selection, create-folder included, gets the "_Open"
    // label.
    const char* accept = save ? "_Save" : req.action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select" : "_Open";
    // parent_ is atomic; reading it once into a local keeps the null check and the use on the same
    // value.
    GtkWidget* parent = parent_;
    GtkFileChooserNative* native = gtk_file_chooser_native_new(req.title.c_str(), parent ? GTK_WINDOW(parent) : nullptr,
                                                               req.action, accept, "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    if (req.start_dir) gtk_file_chooser_set_current_folder(chooser, req.start_dir->c_str());
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!req.file_name.empty()) gtk_file_chooser_set_current_name(chooser, req.file_name.c_str());
        if (!req.filter_patterns.empty()) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, req.filter_name.c_str());
            for (const auto& p : req.filter_patterns) gtk_file_filter_add_pattern(filter, p.c_str());
            gtk_file_chooser_add_filter(chooser, filter);  // takes the floating ref
        }
    }
    auto open = std::make_unique<Open>();
    open->owner = this;
    open->native = native;
    open->done = std::move(done);
    // The list owns the entry; the handler only points at it.
    open->response_handler =
        g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                             auto* entry = static_cast<Open*>(data);
                             std::optional<std::string> path;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 // An accepted dialog that yields no filename leaves path empty,
                                 // so it answers as if cancelled; the returned string is copied
                                 // and then freed with g_free.
                                 if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                                     path = f;
                                     g_free(f);
                                 }
                             }
                             entry->owner->answer(entry, std::move(path));
                         }),
                         open.get());
    // The entry is listed before the dialog is shown, so a response or cancel_all that comes
    // afterwards finds it.
    open_.push_back(std::move(open));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Takes the dialog off the list, releases it and answers it, once.
void FileDialogs::answer(Open* entry, std::optional<std::string> path) {
    std::unique_ptr<Open> owned;
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->get() != entry) continue;
        owned = std::move(*it);
        open_.erase(it);
        break;
    }
    // An entry no longer listed was already answered; returning keeps each callback to one call.
    if (!owned) return;
    // Disconnecting before the unref stops the handler from firing again with a pointer to the
    // entry freed when this function returns.
    g_signal_handler_disconnect(owned->native, owned->response_handler);
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(owned->native));
    g_object_unref(owned->native);
    answer_safely(owned->done, std::move(path));
}

void FileDialogs::cancel_all() {
    while (!open_.empty()) answer(open_.back().get(), std::nullopt);
}

std::optional<std::string> FileDialogs::wait(DialogRequest req) {
    // A window on its way out asks nothing more: as if cancelled.
    if (!enabled_ || closing_ || !parent_) return std::nullopt;
    // Under automation a scripted answer, when there is one, replaces the real dialog; otherwise
    // the dialog is shown as usual.
    if (automation_) {
        const bool save = req.action == GTK_FILE_CHOOSER_ACTION_SAVE;
        if (auto answer = scripted_dialog_answer(process_env, save, req.file_name)) return answer;
    }
    if (on_main_thread()) {
        // No worker to wait on: spin the loop until the dialog answers.
        bool done = false;
        std::optional<std::string> out;
        show(req, [&](std::optional<std::string> p) {
            out = std::move(p);
            done = true;
        });
        while (!done) g_main_context_iteration(nullptr, TRUE);
        return out;
    }
    // The promise is shared so the posted task and the answer callback keep it alive on their own.
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = answer->get_future();
    post(g_main_context_default(), [this, req = std::move(req), answer] {
        show(req, [answer](std::optional<std::string> p) { answer->set_value(std::move(p)); });
    });
    // Blocks until the dialog's response or cancel_all calls answer for it.
    return future.get();
}

}  // namespace tavrin
