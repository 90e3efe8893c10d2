// The thread that reads the page's bridge messages, so that reading a big one
// does not hold up the main loop (key events, frames).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <pthread.h>

#include "core/result.h"

namespace tavrin {

// Runs queued work one at a time, in the order it was pushed, on one thread
// started with the first push. Exceptions from the work are dropped.
class BridgeIntake {
public:
    BridgeIntake() = default;
    // Drops work not yet started and waits for the running one.
    ~BridgeIntake();
    BridgeIntake(const BridgeIntake&) = delete;
    BridgeIntake& operator=(const BridgeIntake&) = delete;

    // Fails, with the errno of the refused thread start, when there is no
    // thread to run the work; nothing is queued then.
    Status push(std::function<void()> work);

    // Waits, at most `limit`, until all work pushed so far has run; gives back
    // how many were still waiting or running then (0: all done). Pushing goes
    // on being accepted meanwhile.
    std::size_t drain(std::chrono::milliseconds limit);

private:
    void work();

    std::mutex mu_;
    std::condition_variable wake_;     // work queued, or stopping
    std::condition_variable settled_;  // a piece of work ended
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    bool stopping_ = false;
    std::optional<pthread_t> thread_;
};

}  // namespace tavrin
