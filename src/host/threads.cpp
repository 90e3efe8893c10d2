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
    CallKind kind;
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

Status CallScheduler::submit(CallKind kind, std::function<void()> task) {
    std::unique_lock lock(mu_);
    return queue_call(Call{std::move(task), nullptr, kind}, lock);
}

Status CallScheduler::submit_joining(std::shared_ptr<JoiningCall> call) {
    std::unique_lock lock(mu_);
    if (accepting_ && !serial_.queue.empty()) {
        const Call& last = serial_.queue.back();
        if (last.joining && last.ticket > last_apart_ && last.joining->join(*call)) return {};
    }
    JoiningCall* raw = call.get();
    return queue_call(Call{[raw] { raw->run(); }, std::move(call), CallKind::serial}, lock);
}

Status CallScheduler::queue_call(Call call, std::unique_lock<std::mutex>& lock) {
    Lane& lane = call.kind == CallKind::serial ? serial_ : parallel_;
    if (!accepting_) return fail("the app is closing");
    call.ticket = next_ticket_++;
    if (keeps_saves_apart(call.kind)) last_apart_ = call.ticket;
    placed_.emplace(call.ticket, Placed{call.kind, CallState::waiting});
    lane.queue.push_back(std::move(call));
    // A lane that has a thread already gets the call later from that one.
    if (Status st = grow(lane); !st && lane.threads.empty()) {
        placed_.erase(lane.queue.back().ticket);
        lane.queue.pop_back();
        return st;
    }
    lock.unlock();
    lane.wake.notify_one();
    return {};
}

// An idle thread counts until it has taken a call: start another one whenever
// more calls wait than idle threads can take. Calls waiting for their turn
// hold their threads without counting against the pool, so that the calls
// they wait for always find one.
Status CallScheduler::grow(Lane& lane) {
    const std::size_t limit = &lane == &serial_ ? 1 : max_parallel_ + waiting_;
    if (lane.queue.size() <= lane.idle || lane.threads.size() >= limit) return {};
    auto t = start_thread(kThreadStack, [this, &lane] { work(lane); });
    if (!t) return t.failure();
    lane.threads.push_back(*t);
    return {};
}

// The rule, asked of every call accepted before this one.
bool CallScheduler::may_start(std::uint64_t ticket, CallKind as) const {
    for (const auto& [earlier, call] : placed_) {
        if (earlier >= ticket) break;
        if (!tavrin::may_start(as, call.kind, call.state)) return false;
    }
    return true;
}

void CallScheduler::wait_turn(std::uint64_t ticket, std::unique_lock<std::mutex>& lock) {
    ++waiting_;
    (void)grow(parallel_);  // without a thread the queued calls wait for a running one
    turn_.wait(lock, [&] { return stopping_ || may_start(ticket, CallKind::at_start); });
    --waiting_;
}

void CallScheduler::set_state(std::uint64_t ticket, CallState state) {
    if (state == CallState::done) placed_.erase(ticket);
    else if (auto it = placed_.find(ticket); it != placed_.end()) it->second.state = state;
    turn_.notify_all();
    serial_.wake.notify_all();  // the serial lane may wait for this one
}

void CallScheduler::take_turn() {
    RunningCall* call = running_call;
    if (!call || call->scheduler != this || call->kind != CallKind::at_change || call->turn_taken) return;
    call->turn_taken = true;
    std::unique_lock lock(mu_);
    // Held up from now on: what was sent after it and has not started.
    set_state(call->ticket, CallState::changing);
    wait_turn(call->ticket, lock);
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

std::size_t CallScheduler::calls_in_flight() {
    std::lock_guard lock(mu_);
    return placed_.size();
}

void CallScheduler::work(Lane& lane) {
    const bool serial = &lane == &serial_;
    std::unique_lock lock(mu_);
    for (;;) {
        ++lane.idle;
        // A serial call waits in the queue, where later saves may still join
        // it, until the rule lets it start.
        lane.wake.wait(lock, [&] {
            return stopping_ ||
                   (!lane.queue.empty() && (!serial || may_start(lane.queue.front().ticket, CallKind::serial)));
        });
        --lane.idle;
        if (stopping_) return;
        // The call, and what it holds, is gone before the count says so.
        std::uint64_t ticket = 0;
        {
            Call call = std::move(lane.queue.front());
            lane.queue.pop_front();
            ++running_;
            if (call.kind == CallKind::at_start) {
                wait_turn(call.ticket, lock);
                if (stopping_) {
                    lock.unlock();  // dropped, as a call not yet started
                    return;
                }
            }
            set_state(call.ticket, CallState::running);
            RunningCall self{this, call.kind, call.ticket};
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
        set_state(ticket, CallState::done);
        settled_.notify_all();
    }
}

}  // namespace tavrin
