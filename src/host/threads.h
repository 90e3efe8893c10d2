// Threads with a chosen stack size, and the scheduler that runs the page's
// command calls off the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <map>
#include <vector>

#include "commands/call_order.h"
#include "core/result.h"

namespace tavrin {

inline constexpr std::size_t kThreadStack = 8u * 1024 * 1024;

// Starts `fn` on a new joinable thread with the given stack size; fails, with
// the system's error number, when it refuses. Exceptions thrown by `fn` are
// caught and dropped.
Result<pthread_t> start_thread(std::size_t stack_size, std::function<void()> fn);

// A serial call that a later one may join while it waits last in the lane:
// the later call is then not queued, and this one answers for it.
class JoiningCall {
public:
    virtual ~JoiningCall() = default;
    virtual void run() = 0;
    // Called under the scheduler's lock while this call waits last in the
    // serial lane; true when it has taken `later` on.
    virtual bool join(JoiningCall& later) = 0;
};

// Runs the page's command calls off the main thread, each kind as the ordering
// rule says (commands/call_order.h): a call starts once the rule lets it past
// every call accepted before it. Serial calls run on one worker, the others on
// a pool that grows up to `max_parallel` threads; calls waiting for their turn
// hold their threads outside that count.
class CallScheduler {
public:
    explicit CallScheduler(std::size_t max_parallel = 16);
    // Drops calls not yet started (finish() runs them first), waits for
    // running ones.
    ~CallScheduler();
    CallScheduler(const CallScheduler&) = delete;
    CallScheduler& operator=(const CallScheduler&) = delete;

    // Fails, with the errno of the refused thread start, when no thread could
    // be started to run the call, and without one once finish() has begun.
    Status submit(CallKind kind, std::function<void()> task);
    // Called by a running CallKind::at_change call of this scheduler where its
    // change begins: returns when the rule lets the change start. Elsewhere,
    // and a second time, it does nothing.
    void take_turn();
    // A serial call that the serial lane's last waiting call may join instead
    // of it being queued; fails as submit does.
    Status submit_joining(std::shared_ptr<JoiningCall> call);

    // Refuses new calls from now on and waits until every accepted call has
    // run, at most `limit`. Gives back how many calls were still waiting or
    // running then (0: all done); those go on running meanwhile.
    std::size_t finish(std::chrono::milliseconds limit);

    // Threads of the lane waiting for a call.
    std::size_t idle_threads(bool serial);
    // Calls that have a thread and wait for their turn.
    std::size_t waiting_calls();
    // Calls accepted and not yet done.
    std::size_t calls_in_flight();

private:
    struct Call {
        std::function<void()> run;
        std::shared_ptr<JoiningCall> joining;  // set for calls others may join
        CallKind kind = CallKind::parallel;
        std::uint64_t ticket = 0;  // its place among the calls
    };
    struct Lane {
        std::deque<Call> queue;
        std::condition_variable wake;
        std::size_t idle = 0;
        std::vector<pthread_t> threads;
    };
    // Every call accepted and not yet done, by ticket.
    struct Placed {
        CallKind kind;
        CallState state;
    };
    Status queue_call(Call call, std::unique_lock<std::mutex>& lock);
    Status grow(Lane& lane);
    void work(Lane& lane);
    std::size_t unfinished() const;
    bool may_start(std::uint64_t ticket, CallKind as) const;
    void wait_turn(std::uint64_t ticket, std::unique_lock<std::mutex>& lock);
    void set_state(std::uint64_t ticket, CallState state);

    std::mutex mu_;
    bool accepting_ = true;
    bool stopping_ = false;
    std::size_t running_ = 0;
    std::condition_variable settled_;  // a call ended
    std::uint64_t next_ticket_ = 1;
    std::uint64_t last_apart_ = 0;  // the newest call that keeps saves apart
    std::map<std::uint64_t, Placed> placed_;
    std::condition_variable turn_;  // a call changed state
    std::size_t waiting_ = 0;       // calls holding a thread while they wait for their turn
    const std::size_t max_parallel_;
    Lane serial_, parallel_;
};

}  // namespace tavrin
