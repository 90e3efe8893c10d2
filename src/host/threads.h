// Threads with a chosen stack size, and the scheduler that runs the page's
// command calls off the main thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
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

// Serial calls run one at a time in submission order on one worker; the others
// run on a pool that grows up to `max_parallel` threads, beside the serial one.
class CallScheduler {
public:
    explicit CallScheduler(std::size_t max_parallel = 16);
    ~CallScheduler();  // drops calls not yet started, waits for running ones
    CallScheduler(const CallScheduler&) = delete;
    CallScheduler& operator=(const CallScheduler&) = delete;

    // Fails, with the errno of the refused thread start, when no thread could
    // be started to run the call.
    Status submit(bool serial, std::function<void()> task);

private:
    struct Lane {
        std::deque<std::function<void()>> queue;
        std::condition_variable wake;
        std::size_t idle = 0;
        std::vector<pthread_t> threads;
    };
    void work(Lane& lane);

    std::mutex mu_;
    bool stopping_ = false;
    const std::size_t max_parallel_;
    Lane serial_, parallel_;
};

}  // namespace tavrin
