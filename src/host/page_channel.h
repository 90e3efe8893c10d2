// What the host sends to the page: the answers to its bridge messages and the
// back end's events, both by calling a function of the page's bridge on the
// main thread (webkit_web_view_call_async_javascript_function), with the text
// as an argument. One channel for both keeps their order: an event emitted
// before a call's answer reaches the page before it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "host/page_events.h"

namespace tavrin {

class PageChannel;

// The answer to one bridge message, given at most once, from any thread. The
// WebKit message is let go on the main thread, and only after the page has
// run the answer: a message let go unanswered tells the page's bridge that
// its answer was dropped.
class PendingReply {
public:
    // `load` is the page load the message came from; answers go to it only.
    PendingReply(WebKitScriptMessageReply* reply, PageChannel& channel, unsigned load);
    ~PendingReply();
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // The call the answer goes to; set once, before anything answers.
    void address(std::string id) { id_ = std::move(id); }
    // The call's envelope, to the call id on the page's channel.
    void answer(std::string envelope);
    // A message the host cannot read has no call to answer: its refusal goes
    // back as WebKit's error message for it.
    void refuse(std::string text);
    // The error by whichever way is open: to the call when it has an id.
    void fail(std::string text);

private:
    WebKitScriptMessageReply* take() { return reply_.exchange(nullptr); }

    std::atomic<WebKitScriptMessageReply*> reply_;
    PageChannel& channel_;
    const unsigned load_;
    std::string id_;
};

// Main thread only, apart from what says otherwise.
class PageChannel {
public:
    void attach(WebKitWebView* view) { view_ = view; }
    void detach() { view_ = nullptr; }

    // A new document is loading: events wait until it says it is ready, and
    // answers for the one before go nowhere.
    void loading();
    unsigned load() const { return load_; }
    // The document of `load` listens now: the events held for it follow.
    void ready(unsigned load);
    // Sends the event now, or holds it while no page is ready for it.
    void emit(PageEvent event);
    // Calls the page's reply function for `id` (see PendingReply), then lets
    // `reply` go.
    void answer(unsigned load, const std::string& id, const std::string& envelope, WebKitScriptMessageReply* reply);

private:
    void deliver(const PageEvent& event);

    WebKitWebView* view_ = nullptr;
    unsigned load_ = 0;
    PageEvents events_;
};

}  // namespace tavrin
