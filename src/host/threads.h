// Threads with a chosen stack size, and the scheduler that runs the page's
// command calls off the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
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

// Serial calls run one at a time in submission order on one worker; the others
// run on a pool that grows up to `max_parallel` threads, beside the serial one.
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
    // A serial call that the serial lane's last waiting call may join instead
    // of it being queued; fails as submit does.
    Status submit_joining(std::shared_ptr<JoiningCall> call);

    // Refuses new calls from now on and waits until every accepted call has
    // run, at most `limit`. Gives back how many calls were still waiting or
    // running then (0: all done); those go on running meanwhile.
    std::size_t finish(std::chrono::milliseconds limit);

    // Threads of the lane waiting for a call.
    std::size_t idle_threads(bool serial);

private:
    struct Call {
        std::function<void()> run;
        std::shared_ptr<JoiningCall> joining;  // set for calls others may join
    };
    struct Lane {
        std::deque<Call> queue;
        std::condition_variable wake;
        std::size_t idle = 0;
        std::vector<pthread_t> threads;
    };
    Status queue_call(bool serial, Call call, std::unique_lock<std::mutex>& lock);
    void work(Lane& lane);
    std::size_t unfinished() const;

    std::mutex mu_;
    bool accepting_ = true;
    bool stopping_ = false;
    std::size_t running_ = 0;
    std::condition_variable settled_;  // a call ended
    const std::size_t max_parallel_;
    Lane serial_, parallel_;
};

}  // namespace tavrin
