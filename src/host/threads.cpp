#include "host/threads.h"

#include <memory>

#include "core/crash_trace.h"

namespace tavrin {

namespace {

void* thread_main(void* arg) {
    CrashStack crash_stack;
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    try {
        (*fn)();
    } catch (...) {
    }
    return nullptr;
}

// The call a scheduler's thread is running, for take_turn().
struct RunningCall {
    const void* scheduler;
    CallOrder order;
    std::uint64_t ticket;
    bool turn_taken = false;
};
thread_local RunningCall* running_call = nullptr;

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
    turn_.notify_all();
    for (auto t : threads) pthread_join(t, nullptr);
}

Status CallScheduler::submit(bool serial, std::function<void()> task) {
    std::unique_lock lock(mu_);
    return queue_call(serial, Call{std::move(task), nullptr}, lock);
}

Status CallScheduler::submit_ordered(CallOrder order, std::function<void()> task) {
    std::unique_lock lock(mu_);
    return queue_call(false, Call{std::move(task), nullptr, order}, lock);
}

Status CallScheduler::submit_joining(std::shared_ptr<JoiningCall> call) {
    std::unique_lock lock(mu_);
    if (accepting_ && !serial_.queue.empty()) {
        // An ordered call accepted between them keeps them apart: the earlier
        // one runs before it, the later one may have to run after it.
        const Call& last = serial_.queue.back();
        if (last.joining && last.ticket > last_barrier_ && last.joining->join(*call)) return {};
    }
    JoiningCall* raw = call.get();
    return queue_call(true, Call{[raw] { raw->run(); }, std::move(call)}, lock);
}

Status CallScheduler::queue_call(bool serial, Call call, std::unique_lock<std::mutex>& lock) {
    Lane& lane = serial ? serial_ : parallel_;
    if (!accepting_) return fail("the app is closing");
    call.ticket = place(call.order);
    lane.queue.push_back(std::move(call));
    // A lane that has a thread already gets the call later from that one.
    if (Status st = grow(lane); !st && lane.threads.empty()) {
        close_ticket(lane.queue.back().ticket);
        lane.queue.pop_back();
        return st;
    }
    lock.unlock();
    lane.wake.notify_one();
    return {};
}

// An idle thread counts until it has taken a call: start another one whenever
// more calls wait than idle threads can take. Parallel calls waiting for their
// turn hold their threads without counting against the pool, so that the calls
// they wait for always find one.
Status CallScheduler::grow(Lane& lane) {
    const std::size_t limit = &lane == &serial_ ? 1 : max_parallel_ + waiting_;
    if (lane.queue.size() <= lane.idle || lane.threads.size() >= limit) return {};
    auto t = start_thread(kThreadStack, [this, &lane] { work(lane); });
    if (!t) return t.failure();
    lane.threads.push_back(*t);
    return {};
}

std::uint64_t CallScheduler::place(CallOrder order) {
    const std::uint64_t ticket = next_ticket_++;
    // An at_turn call, while it waits for its dialog, holds no one up; but
    // even then a call accepted after it does not join one accepted before it.
    if (order != CallOrder::none) last_barrier_ = ticket;
    if (order == CallOrder::at_turn) return ticket;
    open_.insert(ticket);
    if (order == CallOrder::at_start) barriers_.insert(ticket);
    return ticket;
}

void CallScheduler::wait_for_earlier(std::uint64_t ticket, std::unique_lock<std::mutex>& lock) {
    ++waiting_;
    (void)grow(parallel_);  // without a thread the queued calls wait for a running one
    turn_.wait(lock, [&] { return stopping_ || *open_.begin() == ticket; });
    --waiting_;
}

bool CallScheduler::serial_may_start(const Call& call) const {
    return barriers_.empty() || *barriers_.begin() > call.ticket;
}

void CallScheduler::close_ticket(std::uint64_t ticket) {
    if (!ticket) return;
    open_.erase(ticket);
    barriers_.erase(ticket);
    turn_.notify_all();
    serial_.wake.notify_all();  // the serial lane may wait for this one
}

void CallScheduler::take_turn() {
    RunningCall* call = running_call;
    if (!call || call->scheduler != this || call->order != CallOrder::at_turn || call->turn_taken) return;
    call->turn_taken = true;
    std::unique_lock lock(mu_);
    // In the order from now on: what has not started after it waits for it.
    open_.insert(call->ticket);
    barriers_.insert(call->ticket);
    wait_for_earlier(call->ticket, lock);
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

std::size_t CallScheduler::waiting_calls() {
    std::lock_guard lock(mu_);
    return waiting_;
}

void CallScheduler::work(Lane& lane) {
    const bool serial = &lane == &serial_;
    std::unique_lock lock(mu_);
    for (;;) {
        ++lane.idle;
        // A serial call waits in the queue, where later saves may still join
        // it, until the calls it must follow have run.
        lane.wake.wait(lock, [&] {
            return stopping_ || (!lane.queue.empty() && (!serial || serial_may_start(lane.queue.front())));
        });
        --lane.idle;
        if (stopping_) return;
        // The call, and what it holds, is gone before the count says so.
        std::uint64_t ticket = 0;
        {
            Call call = std::move(lane.queue.front());
            lane.queue.pop_front();
            ++running_;
            if (call.order == CallOrder::at_start) {
                wait_for_earlier(call.ticket, lock);
                if (stopping_) {
                    lock.unlock();  // dropped, as a call not yet started
                    return;
                }
            }
            RunningCall self{this, call.order, call.ticket};
            running_call = &self;
            lock.unlock();
            try {
                call.run();
            } catch (...) {}
            running_call = nullptr;
            ticket = call.ticket;
        }
        lock.lock();
        --running_;
        close_ticket(ticket);
        settled_.notify_all();
    }
}

}  // namespace tavrin
