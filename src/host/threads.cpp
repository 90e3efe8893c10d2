#include "host/threads.h"

#include <memory>

namespace tavrin {

namespace {

void* thread_main(void* arg) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    try {
        (*fn)();
    } catch (...) {
    }
    return nullptr;
}

}  // namespace

Result<pthread_t> start_thread(std::size_t stack_size, std::function<void()> fn) {
    pthread_attr_t attr;
    if (const int rc = pthread_attr_init(&attr); rc != 0) return fail("cannot start a thread", rc);
    auto* heap = new std::function<void()>(std::move(fn));
    pthread_t thread{};
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, heap);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete heap;
        return fail("cannot start a thread", rc);
    }
    return thread;
}

CallScheduler::CallScheduler(std::size_t max_parallel) : max_parallel_(max_parallel ? max_parallel : 1) {}

CallScheduler::~CallScheduler() {
    std::vector<pthread_t> threads;
    {
        std::lock_guard lock(mu_);
        accepting_ = false;
        stopping_ = true;
        serial_.queue.clear();
        parallel_.queue.clear();
        threads = serial_.threads;
        threads.insert(threads.end(), parallel_.threads.begin(), parallel_.threads.end());
    }
    serial_.wake.notify_all();
    parallel_.wake.notify_all();
    for (auto t : threads) pthread_join(t, nullptr);
}

Status CallScheduler::submit(bool serial, std::function<void()> task) {
    std::unique_lock lock(mu_);
    return queue_call(serial, Call{std::move(task), nullptr}, lock);
}

Status CallScheduler::submit_joining(std::shared_ptr<JoiningCall> call) {
    std::unique_lock lock(mu_);
    if (accepting_ && !serial_.queue.empty()) {
        const Call& last = serial_.queue.back();
        if (last.joining && last.joining->join(*call)) return {};
    }
    JoiningCall* raw = call.get();
    return queue_call(true, Call{[raw] { raw->run(); }, std::move(call)}, lock);
}

Status CallScheduler::queue_call(bool serial, Call call, std::unique_lock<std::mutex>& lock) {
    Lane& lane = serial ? serial_ : parallel_;
    const std::size_t limit = serial ? 1 : max_parallel_;
    if (!accepting_) return fail("the app is closing");
    lane.queue.push_back(std::move(call));
    // An idle thread counts until it has taken a call: start another one
    // whenever more calls wait than idle threads can take. A lane that has a
    // thread already gets the call later from that one.
    if (lane.queue.size() > lane.idle && lane.threads.size() < limit) {
        auto t = start_thread(kThreadStack, [this, &lane] { work(lane); });
        if (t) {
            lane.threads.push_back(*t);
        } else if (lane.threads.empty()) {
            lane.queue.pop_back();
            return t.failure();
        }
    }
    lock.unlock();
    lane.wake.notify_one();
    return {};
}

std::size_t CallScheduler::unfinished() const { return serial_.queue.size() + parallel_.queue.size() + running_; }

std::size_t CallScheduler::finish(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    accepting_ = false;
    settled_.wait_for(lock, limit, [this] { return unfinished() == 0; });
    return unfinished();
}

std::size_t CallScheduler::idle_threads(bool serial) {
    std::lock_guard lock(mu_);
    return (serial ? serial_ : parallel_).idle;
}

void CallScheduler::work(Lane& lane) {
    std::unique_lock lock(mu_);
    for (;;) {
        ++lane.idle;
        lane.wake.wait(lock, [&] { return stopping_ || !lane.queue.empty(); });
        --lane.idle;
        if (stopping_) return;
        // The call, and what it holds, is gone before the count says so.
        {
            Call call = std::move(lane.queue.front());
            lane.queue.pop_front();
            ++running_;
            lock.unlock();
            try {
                call.run();
            } catch (...) {}
        }
        lock.lock();
        --running_;
        settled_.notify_all();
    }
}

}  // namespace tavrin
