// The GTK side of closing the window: it hides at once; the process waits,
// with the loop still serving the calls' answers and whatever they wait on,
// until the page has handled the input it holds and every call has run (at
// most kCloseLimit in all), then the loop ends. What the wait does is
// host/close_sequence.h.
#pragma once

#include <atomic>
#include <chrono>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/close_sequence.h"

namespace tavrin {

class BridgeIntake;
class BridgeMessages;
class CallScheduler;
class FileDialogs;

// The window and its view while they last; main thread.
struct HostWindow {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

class WindowClose {
public:
    WindowClose(const HostWindow& window, std::atomic<bool>& closing, FileDialogs& dialogs, BridgeIntake& intake,
                CallScheduler& scheduler, const BridgeMessages& messages)
        : window_(window),
          closing_(closing),
          dialogs_(dialogs),
          intake_(intake),
          scheduler_(scheduler),
          messages_(messages) {}
    WindowClose(const WindowClose&) = delete;
    WindowClose& operator=(const WindowClose&) = delete;

    // Main thread; every way of closing comes here, the second time on does nothing.
    void begin();
    // 1 once a close gave up (the page or a call not done in time), else 0.
    int exit_status() const { return exit_status_; }

private:
    PageAnswer ask_page(std::chrono::milliseconds limit);

    const HostWindow& window_;
    std::atomic<bool>& closing_;
    FileDialogs& dialogs_;
    BridgeIntake& intake_;
    CallScheduler& scheduler_;
    const BridgeMessages& messages_;
    int exit_status_ = 0;  // main thread
};

}  // namespace tavrin
