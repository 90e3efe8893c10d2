// The native file dialogs: shown on the main thread, waited for by the
// command threads that ask, answered as cancelled when the window closes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace tavrin {

struct DialogRequest {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title;
    std::optional<std::string> start_dir;
    std::string file_name;
    std::string filter_name;
    std::vector<std::string> filter_patterns;
};

// The picked path, or nullopt when cancelled.
using DialogAnswer = std::function<void(std::optional<std::string>)>;

class FileDialogs {
public:
    // `closing` is set on the main thread once the window closes; from then on
    // every dialog answers as cancelled.
    explicit FileDialogs(const std::atomic<bool>& closing);
    ~FileDialogs();
    FileDialogs(const FileDialogs&) = delete;
    FileDialogs& operator=(const FileDialogs&) = delete;

    // Set-up: the dialog service is registered; under automation a test's
    // folder answers them.
    void enable() { enabled_ = true; }
    bool enabled() const { return enabled_; }
    void set_automation(bool automation) { automation_ = automation; }
    // The window the dialogs belong to; null once it has gone.
    void set_parent(GtkWidget* window) { parent_ = window; }

    // Main thread: shows the dialog; `done` is called once, with its answer.
    void show(const DialogRequest& req, DialogAnswer done);
    // Main thread: every open dialog answers as cancelled and goes away.
    void cancel_all();
    // Command threads: shows the dialog on the main loop and waits for it.
    std::optional<std::string> wait(DialogRequest req);

private:
    struct Open;
    void answer(Open* entry, std::optional<std::string> path);

    const std::atomic<bool>& closing_;
    bool enabled_ = false;
    bool automation_ = false;
    std::atomic<GtkWidget*> parent_{nullptr};  // read by the waiting threads too
    // Main thread. Each dialog is answered once, by its response or by the close.
    std::vector<std::unique_ptr<Open>> open_;
};

}  // namespace tavrin
