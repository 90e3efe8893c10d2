#include "host/window_close.h"

#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <unistd.h>

#include "engine/process.h"
#include "gtk/main_context.h"
#include "host/bridge_intake.h"
#include "host/bridge_messages.h"
#include "host/file_dialogs.h"
#include "host/threads.h"

namespace tavrin {

void WindowClose::begin() {
    if (closing_.exchange(true)) return;
    if (window_.window) gtk_widget_hide(window_.window);
    // A command waiting on its dialog would hold its lane, and the calls
    // queued behind it, past the close's limit: the dialogs answer as cancelled.
    dialogs_.cancel_all();
    auto quit = [this](const CloseOutcome& outcome) {
        for (const auto& line : outcome.report) std::fprintf(stderr, "tavrin: %s\n", line.c_str());
        if (outcome.gave_up) exit_status_ = 1;
        // Destroying the view has the web process close its page, as closing
        // the window did before it waited for calls, rather than the page
        // finding its connection cut when the process ends.
        if (window_.window) gtk_widget_destroy(window_.window);
        gtk_main_quit();
    };
    CloseSteps steps{
        [this](std::chrono::milliseconds limit) { return ask_page(limit); },
        [this] { return messages_.received(); },
        [this](std::chrono::milliseconds limit) { return intake_.drain(limit); },
        [this](std::chrono::milliseconds limit) { return scheduler_.finish(limit); },
        [] { kill_running_groups(); },
    };
    try {
        std::thread([steps, quit] {
            try {
                CloseOutcome outcome;
                try {
                    outcome = run_close_sequence(steps, kCloseLimit);
                } catch (...) {
                    outcome = {true, {"closing failed"}};
                }
                post(g_main_context_default(), [quit, outcome = std::move(outcome)] { quit(outcome); });
            } catch (...) {
                // Nothing reaches the main loop any more: the process ends from here.
                std::fputs("tavrin: closing failed\n", stderr);
                std::fflush(stderr);
                _exit(1);
            }
        }).detach();
    } catch (...) {
        // No thread to wait on: what the page holds, and the calls not yet
        // run, go with the process.
        kill_running_groups();
        quit({true, {"closing failed: no thread to wait for the calls"}});
    }
}

// Close thread: a script's round trip through the page, whose answer comes
// after every message the page sent before it.
PageAnswer WindowClose::ask_page(std::chrono::milliseconds limit) {
    auto answer = std::make_shared<std::promise<PageAnswer>>();
    auto answered = answer->get_future();
    post(g_main_context_default(), [this, answer] {
        WebKitWebView* view = window_.view;
        if (!view) return answer->set_value(PageAnswer::gone);
        auto* held = new std::shared_ptr<std::promise<PageAnswer>>(answer);
        webkit_web_view_evaluate_javascript(
            view, "0", -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<std::promise<PageAnswer>>> promise(
                    static_cast<std::shared_ptr<std::promise<PageAnswer>>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                // A page that cannot run the script (its web process has gone) sends nothing more.
                (*promise)->set_value(value ? PageAnswer::answered : PageAnswer::gone);
                if (value) g_object_unref(value);
                if (error) g_error_free(error);
            },
            held);
    });
    if (answered.wait_for(limit) != std::future_status::ready) return PageAnswer::late;
    try {
        return answered.get();
    } catch (const std::future_error&) {
        return PageAnswer::gone;  // the loop dropped the work unrun
    }
}

}  // namespace tavrin
