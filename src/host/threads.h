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
#include <set>
#include <vector>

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

// How a parallel call is ordered against the calls accepted before it.
enum class CallOrder {
    none,      // runs at once
    at_start,  // starts once every call accepted before it has run
    // Runs at once and holds up no call until its take_turn(): from then on it
    // waits for the calls accepted before it, and the serial and ordered calls
    // accepted after it that have not started yet wait for it. A serial call
    // accepted after it never joins one accepted before it.
    at_turn,
};

// Serial calls run one at a time in submission order on one worker; the others
// run on a pool that grows up to `max_parallel` threads, beside the serial one.
// An ordered parallel call (CallOrder) waits for every call accepted before it
// (an at_turn one only from take_turn() on, and none waits for an at_turn call
// before that), and the serial and ordered calls accepted after it wait for it;
// other parallel calls are not held up by it.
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
    Status submit(bool serial, std::function<void()> task);
    // A parallel call, ordered as `order` says; fails as submit does.
    Status submit_ordered(CallOrder order, std::function<void()> task);
    // Called by a running CallOrder::at_turn call of this scheduler: returns
    // once every call accepted before it has run (an at_turn one that has not
    // taken its turn yet excepted). Elsewhere, and a second time, it does
    // nothing.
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
    // Parallel calls that have taken their place and wait for the calls before them.
    std::size_t waiting_calls();

private:
    struct Call {
        std::function<void()> run;
        std::shared_ptr<JoiningCall> joining;  // set for calls others may join
        CallOrder order = CallOrder::none;
        std::uint64_t ticket = 0;  // its place among the calls
    };
    struct Lane {
        std::deque<Call> queue;
        std::condition_variable wake;
        std::size_t idle = 0;
        std::vector<pthread_t> threads;
    };
    Status queue_call(bool serial, Call call, std::unique_lock<std::mutex>& lock);
    Status grow(Lane& lane);
    void work(Lane& lane);
    std::size_t unfinished() const;
    std::uint64_t place(CallOrder order);
    void wait_for_earlier(std::uint64_t ticket, std::unique_lock<std::mutex>& lock);
    bool serial_may_start(const Call& call) const;
    void close_ticket(std::uint64_t ticket);

    std::mutex mu_;
    bool accepting_ = true;
    bool stopping_ = false;
    std::size_t running_ = 0;
    std::condition_variable settled_;  // a call ended
    // The order: every call accepted and not yet run holds a ticket in `open_`,
    // the ordered ones, which later serial calls wait for, in `barriers_` too;
    // an at_turn call only from its take_turn() on.
    std::uint64_t next_ticket_ = 1;
    std::uint64_t last_barrier_ = 0;  // the newest ordered call's ticket, which no later call joins across
    std::set<std::uint64_t> open_, barriers_;
    std::condition_variable turn_;  // a ticket closed
    std::size_t waiting_ = 0;        // parallel calls waiting for their turn
    const std::size_t max_parallel_;
    Lane serial_, parallel_;
};

}  // namespace tavrin
