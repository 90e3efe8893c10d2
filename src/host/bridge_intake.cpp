/*
 * Runs pushed closures one at a time on a single worker thread that push starts lazily under mu_,
 * which also guards queue_, running_ and stopping_. wake_ wakes the worker for new work or
 * shutdown; settled_ tells drain that a closure ended. The destructor clears the queue before
 * joining, so only a closure already running finishes.
 */
#include "host/bridge_intake.h"

#include <utility>

#include "host/threads.h"

namespace tavrin {

BridgeIntake::~BridgeIntake() {
    std::optional<pthread_t> thread;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        queue_.clear();
        thread = thread_;
    }
    wake_.notify_all();
    if (thread) pthread_join(*thread, nullptr);
}

Status BridgeIntake::push(std::function<void()> work) {
    std::unique_lock lock(mu_);
    if (!thread_) {
        auto t = start_thread(kThreadStack, [this] { this->work(); });
        if (!t) return t.failure();
        thread_ = *t;
    }
    queue_.push_back(std::move(work));
    lock.unlock();
    wake_.notify_one();
    return {};
}

std::size_t BridgeIntake::drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    settled_.wait_for(lock, limit, [this] { return queue_.empty() && !running_; });
    return queue_.size() + (running_ ? 1 : 0);
}

void BridgeIntake::work() {
    std::unique_lock lock(mu_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        // The work, and what it holds, is gone before the count says so.
        {
            std::function<void()> next = std::move(queue_.front());
            queue_.pop_front();
            // Set before unlocking, so drain never sees an empty queue with nothing running while
            // this closure is about to run.
            running_ = true;
            lock.unlock();
            try {
                next();
            } catch (...) {}
        }
        lock.lock();
        running_ = false;
        settled_.notify_all();
    }
}

}  // namespace tavrin
