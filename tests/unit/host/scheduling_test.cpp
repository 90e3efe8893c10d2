#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "host/bridge_protocol.h"
#include "host/no_limit.h"
#include "host/page_events.h"
#include "host/threads.h"

using namespace tavrin;
using tavrin::testing::kNoLimit;
using namespace std::chrono_literals;

TEST(CallScheduler, SerialCallsRunOneAtATimeInOrder) {
    std::mutex mu;
    std::vector<int> order;
    std::atomic<int> running{0}, overlap{0};
    std::promise<void> all;
    {
        CallScheduler s;
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(s.submit(CallKind::serial, [&, i] {
                if (running.fetch_add(1) > 0) overlap++;
                std::this_thread::sleep_for(i % 3 == 0 ? 2ms : 0ms);
                {
                    std::lock_guard lock(mu);
                    order.push_back(i);
                }
                running--;
                if (i == 19) all.set_value();
            }));
        }
        all.get_future().wait();
    }
    std::vector<int> want(20);
    for (int i = 0; i < 20; ++i) want[i] = i;
    EXPECT_EQ(order, want);
    EXPECT_EQ(overlap.load(), 0);
}

TEST(CallScheduler, OtherCallsRunBesideABlockedSerialCall) {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::promise<void> serial_second, parallel_done[3];
    std::atomic<bool> second_ran{false};
    CallScheduler s(4);
    ASSERT_TRUE(s.submit(CallKind::serial, [gate] { gate.wait(); }));
    ASSERT_TRUE(s.submit(CallKind::serial, [&] { second_ran = true; serial_second.set_value(); }));
    for (auto& p : parallel_done) ASSERT_TRUE(s.submit(CallKind::parallel, [&p] { p.set_value(); }));
    for (auto& p : parallel_done) p.get_future().wait();
    EXPECT_FALSE(second_ran.load());  // still behind the first serial call
    release.set_value();
    serial_second.get_future().wait();
}

TEST(CallScheduler, CallsSentTogetherToAnIdlePoolEachGetAThread) {
    for (int round = 0; round < 50; ++round) {
        CallScheduler s(4);
        std::promise<void> warm;
        EXPECT_TRUE(s.submit(CallKind::parallel, [&] { warm.set_value(); }).ok());
        warm.get_future().wait();
        while (s.idle_threads(false) < 1) std::this_thread::yield();  // the warm thread is idle again
        std::promise<void> release, second;
        std::shared_future<void> gate = release.get_future().share();
        EXPECT_TRUE(s.submit(CallKind::parallel, [gate] { gate.wait(); }).ok());
        EXPECT_TRUE(s.submit(CallKind::parallel, [&] { second.set_value(); }).ok());
        second.get_future().wait();  // never, if it waited behind the first
        release.set_value();
    }
}

TEST(CallScheduler, ThreadsHaveTheFullStack) {
    std::promise<std::size_t> size;
    CallScheduler s;
    EXPECT_TRUE(s.submit(CallKind::parallel, [&] {
        pthread_attr_t attr;
        std::size_t n = 0;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &n);
        pthread_attr_destroy(&attr);
        size.set_value(n);
    }).ok());
    EXPECT_GE(size.get_future().get(), kThreadStack);
}

TEST(CallScheduler, AThrowingCallDoesNotStopTheLane) {
    std::promise<void> after;
    CallScheduler s;
    EXPECT_TRUE(s.submit(CallKind::serial, [] { throw std::runtime_error("boom"); }).ok());
    EXPECT_TRUE(s.submit(CallKind::serial, [&] { after.set_value(); }).ok());
    after.get_future().wait();
}

// A close: calls accepted before it all run, in order, however long the one
// ahead takes; calls after it are refused.
TEST(CallScheduler, FinishRunsTheAcceptedCallsThenRefusesMore) {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::mutex mu;
    std::vector<int> order;
    CallScheduler s(4);
    ASSERT_TRUE(s.submit(CallKind::serial, [gate] { gate.wait(); }));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(s.submit(i != 2 ? CallKind::serial : CallKind::parallel, [&, i] {
            std::lock_guard lock(mu);
            order.push_back(i);
        }));
    auto finished = std::async(std::launch::async, [&] { return s.finish(kNoLimit); });
    // Accepted until the close begins; the ones accepted run too.
    int late = 0;
    while (s.submit(CallKind::serial, [&] {
        std::lock_guard lock(mu);
        order.push_back(100);
    }))
        ++late;
    EXPECT_EQ(s.submit(CallKind::parallel, [] {}).error(), "the app is closing");
    release.set_value();
    EXPECT_EQ(finished.get(), 0u);
    std::vector<int> serial;
    std::lock_guard lock(mu);
    for (int i : order)
        if (i != 2) serial.push_back(i);
    std::vector<int> want = {0, 1, 3, 4};
    want.insert(want.end(), late, 100);
    EXPECT_EQ(serial, want);
    EXPECT_EQ(std::count(order.begin(), order.end(), 2), 1);
}

TEST(CallScheduler, FinishGivesUpAtItsLimitAndTheCallsGoOn) {
    std::promise<void> release, after;
    std::shared_future<void> gate = release.get_future().share();
    CallScheduler s;
    ASSERT_TRUE(s.submit(CallKind::serial, [gate] { gate.wait(); }));
    ASSERT_TRUE(s.submit(CallKind::serial, [&] { after.set_value(); }));
    EXPECT_EQ(s.finish(20ms), 2u);  // the one running and the one behind it
    release.set_value();
    after.get_future().wait();
    EXPECT_EQ(s.finish(kNoLimit), 0u);
}

// A later call joins the last one waiting in the serial lane, never one that
// has started or one with a call behind it.
TEST(CallScheduler, ALaterCallJoinsOnlyTheLastWaitingOne) {
    struct Counting final : JoiningCall {
        std::atomic<int>& runs;
        int joined = 0;
        explicit Counting(std::atomic<int>& r) : runs(r) {}
        void run() override { ++runs; }
        bool join(JoiningCall&) override { return ++joined, true; }
    };
    std::atomic<int> runs{0};
    std::promise<void> release, started;
    std::shared_future<void> gate = release.get_future().share();
    CallScheduler s;
    auto first = std::make_shared<Counting>(runs);
    ASSERT_TRUE(s.submit_joining(first));  // starts at once: nothing joins it
    ASSERT_TRUE(s.submit(CallKind::serial, [&, gate] {
        started.set_value();
        gate.wait();
    }));
    started.get_future().wait();
    auto second = std::make_shared<Counting>(runs);
    ASSERT_TRUE(s.submit_joining(second));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.submit_joining(std::make_shared<Counting>(runs)));
    ASSERT_TRUE(s.submit(CallKind::serial, [] {}));
    ASSERT_TRUE(s.submit_joining(std::make_shared<Counting>(runs)));  // a call is behind `second`
    release.set_value();
    EXPECT_EQ(s.finish(kNoLimit), 0u);
    EXPECT_EQ(first->joined, 0);
    EXPECT_EQ(second->joined, 3);
    EXPECT_EQ(runs.load(), 3);  // first, second (with the three), the last
}

// Records the order in which calls ran.
struct Trail {
    std::mutex mu;
    std::vector<std::string> ran;
    std::function<void()> mark(std::string what, std::promise<void>* done = nullptr) {
        return [this, what, done] {
            {
                std::lock_guard lock(mu);
                ran.push_back(what);
            }
            if (done) done->set_value();
        };
    }
};

// A call that waits for all before it: the serial and parallel calls sent
// before it run first, the serial ones sent after it wait for it, and other
// parallel calls pass it.
TEST(CallScheduler, AnOrderedCallWaitsForEveryCallBeforeIt) {
    std::promise<void> serial_gate, parallel_gate, passed, first;
    CallScheduler s(4);
    Trail trail;
    ASSERT_TRUE(s.submit(CallKind::serial, [gate = serial_gate.get_future().share()] { gate.wait(); }));
    ASSERT_TRUE(s.submit(CallKind::serial, trail.mark("serial before", &first)));
    ASSERT_TRUE(s.submit(CallKind::parallel, [&, gate = parallel_gate.get_future().share()] {
        gate.wait();
        trail.mark("parallel before")();
    }));
    ASSERT_TRUE(s.submit(CallKind::at_start, trail.mark("ordered")));
    ASSERT_TRUE(s.submit(CallKind::serial, trail.mark("serial after")));
    ASSERT_TRUE(s.submit(CallKind::parallel, trail.mark("parallel after", &passed)));
    passed.get_future().wait();
    serial_gate.set_value();
    first.get_future().wait();
    parallel_gate.set_value();
    ASSERT_EQ(s.finish(kNoLimit), 0u);
    EXPECT_EQ(trail.ran, (std::vector<std::string>{"parallel after", "serial before", "parallel before", "ordered",
                                                    "serial after"}));
}

// A call that takes its turn part way through (a vault switch once its
// dialog is answered): it starts at once and, until then, holds up no call,
// sent before or after it. From then on it waits for the calls sent before
// it, not for those sent after it that have started, and the ordered ones
// sent after it that have not started wait for it.
TEST(CallScheduler, ACallTakesItsTurnWhenItAsks) {
    std::promise<void> serial_gate, parallel_gate, later_gate, dialog, started, later_started, second, passed, switched;
    CallScheduler s(4);
    Trail trail;
    ASSERT_TRUE(s.submit(CallKind::serial, [gate = serial_gate.get_future().share()] { gate.wait(); }));
    ASSERT_TRUE(s.submit(CallKind::serial, trail.mark("serial 1")));
    ASSERT_TRUE(s.submit(CallKind::parallel, [&, gate = parallel_gate.get_future().share()] {
        gate.wait();
        trail.mark("parallel before")();
    }));
    ASSERT_TRUE(s.submit(CallKind::at_change, [&, answer = dialog.get_future().share()] {
        started.set_value();
        answer.wait();
        s.take_turn();
        s.take_turn();  // once only
        trail.mark("switch", &switched)();
    }));
    started.get_future().wait();  // the dialog opens while the serial lane is held
    ASSERT_TRUE(s.submit(CallKind::serial, trail.mark("serial 2", &second)));
    ASSERT_TRUE(s.submit(CallKind::parallel, trail.mark("parallel", &passed)));
    passed.get_future().wait();
    serial_gate.set_value();
    second.get_future().wait();  // the open dialog holds up no call, before or after it
    ASSERT_TRUE(s.submit(CallKind::serial, [&, gate = later_gate.get_future().share()] {
        later_started.set_value();
        gate.wait();
    }));
    later_started.get_future().wait();
    ASSERT_TRUE(s.submit(CallKind::at_start, trail.mark("ordered after")));
    while (s.waiting_calls() < 1) std::this_thread::yield();  // it waits for "parallel before" only

    s.take_turn();  // off the scheduler's threads: nothing to wait for
    dialog.set_value();
    while (s.waiting_calls() < 2) std::this_thread::yield();  // the switch waits for "parallel before"
    parallel_gate.set_value();
    switched.get_future().wait();  // while a serial call sent after it still runs
    later_gate.set_value();
    ASSERT_EQ(s.finish(kNoLimit), 0u);
    EXPECT_EQ(trail.ran, (std::vector<std::string>{"parallel", "serial 1", "serial 2", "parallel before", "switch",
                                                    "ordered after"}));
}

// A close waits for a call waiting its turn no longer than its limit.
TEST(CallScheduler, FinishGivesUpOnACallWaitingItsTurn) {
    std::promise<void> release, ran;
    CallScheduler s;
    ASSERT_TRUE(s.submit(CallKind::serial, [gate = release.get_future().share()] { gate.wait(); }));
    ASSERT_TRUE(s.submit(CallKind::at_start, [&] { ran.set_value(); }));
    EXPECT_EQ(s.finish(20ms), 2u);
    release.set_value();
    ran.get_future().wait();
    EXPECT_EQ(s.finish(kNoLimit), 0u);
}

TEST(Commands, EachCommandHasItsKind) {
    using enum CallKind;
    const struct {
        const char* name;
        CallKind kind;
    } cases[] = {
        {"get_shortcuts", serial},
        {"save_shortcut", serial},
        {"delete_shortcut", serial},
        {"run_shortcut_by_id", serial},
        {"run_shortcut_step_by_id", serial},
        {"run_shortcut_step_with_state", serial},
        {"rename_vault_folder", at_start},
        {"delete_vault_folder", at_start},
        {"choose_vault_dir", at_change},
        {"list_folders", parallel},
        {"create_vault_folder", parallel},
        {"get_vault_info", parallel},
        {"export_vault", parallel},
        {"log_to_host", parallel},
        // Not commands at all.
        {"Get_shortcuts", parallel},
        {"get_shortcuts ", parallel},
        {"getShortcuts", parallel},
        {"", parallel},
    };
    for (const auto& c : cases) EXPECT_EQ(command_kind(c.name), c.kind) << c.name;
}

TEST(Commands, ReplyEnvelopes) {
    EXPECT_EQ(reply_envelope({true, "null"}), R"({"ok":null})");
    EXPECT_EQ(reply_envelope({true, R"([{"a":1}])"}), R"({"ok":[{"a":1}]})");
    EXPECT_EQ(reply_envelope({false, "failed to \"x\"\n"}), R"({"err":"failed to \"x\"\n"})");
    EXPECT_EQ(reply_envelope({false, "bad \xff byte"}), "{\"err\":\"bad \xef\xbf\xbd byte\"}");
}

TEST(Origin, OnlyTheAppOriginIsOurs) {
    EXPECT_TRUE(on_app_origin("tavrin://localhost/index.html"));
    for (const char* uri : {"tavrin://localhost", "tavrin://localhost.evil/", "tavrin://evil/index.html",
                            "https://localhost/", "asset://localhost/%2Fx", "about:blank", ""})
        EXPECT_FALSE(on_app_origin(uri)) << uri;
}

TEST(PageEvents, HeldInOrderUntilReadyThenDelivered) {
    PageEvents events(3);
    EXPECT_FALSE(events.offer({"console-log", "1"}));
    EXPECT_FALSE(events.offer({"vault-changed", "null"}));
    EXPECT_FALSE(events.offer({"console-log", "3"}));
    EXPECT_FALSE(events.offer({"console-log", "4"}));  // beyond the bound
    EXPECT_EQ(events.dropped(), 1u);
    auto held = events.ready();
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[0].payload_json, "1");
    EXPECT_EQ(held[1].name, "vault-changed");
    EXPECT_EQ(held[2].payload_json, "3");
    EXPECT_TRUE(events.offer({"console-log", "5"}));
    events.loading();
    EXPECT_FALSE(events.offer({"console-log", "6"}));
    held = events.ready();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].payload_json, "6");
}

// The ordering rule, written out as a grid: may a call of the row's kind
// start while an earlier call of the column's kind is in the column's state?
TEST(CallOrder, TheRuleOverKindsAndStates) {
    using enum CallKind;
    using enum CallState;
    const struct {
        CallKind earlier;
        CallState state;
    } columns[] = {
        {serial, waiting},    {serial, running},    {parallel, waiting},  {parallel, running},
        {at_start, waiting},  {at_start, running},  {at_change, waiting}, {at_change, running},
        {at_change, changing}, {serial, done},      {at_start, done},     {at_change, done},
    };
    const struct {
        CallKind later;
        const char* grid;  // y: may start, n: waits; one letter per column
    } rows[] = {
        {serial, "nnyynnyynyyy"},
        {parallel, "yyyyyyyyyyyy"},
        {at_start, "nnnnnnyynyyy"},
        {at_change, "yyyyyyyyyyyy"},
    };
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < std::size(columns); ++i) {
            const bool want = row.grid[i] == 'y';
            EXPECT_EQ(may_start(row.later, columns[i].earlier, columns[i].state), want)
                << "later " << static_cast<int>(row.later) << ", column " << i;
        }
    }
    // Only the calls that wait for all before them keep saves apart.
    EXPECT_FALSE(keeps_saves_apart(serial));
    EXPECT_FALSE(keeps_saves_apart(parallel));
    EXPECT_TRUE(keeps_saves_apart(at_start));
    EXPECT_TRUE(keeps_saves_apart(at_change));
}

// The scheduler against the rule, on random sequences: calls of every kind are
// sent and let finish in random order; an at_change call asks for its turn at
// a random moment. Between two steps the scheduler must come to rest with
// exactly what the rule allows started, and no call may ever start, nor any
// change begin, while the rule forbids it.
class RuleModel {
public:
    struct Model {
        CallKind kind;
        CallState state = CallState::waiting;
        bool turn_asked = false;  // at_change: its change is asked for
        bool changed = false;     // at_change: take_turn has returned
        std::promise<void> end, turn;
    };

    explicit RuleModel(unsigned seed) : random_(seed) {}

    void run(std::size_t calls) {
        CallScheduler s(64);
        while (sent_ < calls || !all_done()) {
            const auto blocked = release_candidates();
            const bool send = sent_ < calls && (blocked.empty() || random_() % 2 == 0);
            if (send) submit(s);
            else release(blocked[random_() % blocked.size()]);
            settle(s);
            if (::testing::Test::HasFailure()) break;
        }
        // Leave nothing waiting on a gate whatever happened above.
        for (auto& m : models_) {
            if (m->kind == CallKind::at_change && !m->turn_asked) m->turn.set_value();
            if (m->state != CallState::done) m->end.set_value();
        }
        EXPECT_EQ(s.finish(std::chrono::seconds(10)), 0u);
    }

private:
    bool allowed(std::size_t index, CallKind as) const {
        for (std::size_t e = 0; e < index; ++e)
            if (!may_start(as, models_[e]->kind, models_[e]->state)) return false;
        return true;
    }
    bool all_done() const {
        for (const auto& m : models_)
            if (m->state != CallState::done) return false;
        return true;
    }
    // Called by a call's task: checks the rule at the moment it starts.
    void started(std::size_t index) {
        std::lock_guard lock(mu_);
        EXPECT_TRUE(allowed(index, models_[index]->kind)) << "call " << index << " started against the rule";
        models_[index]->state = CallState::running;
    }
    void changed(std::size_t index) {
        std::lock_guard lock(mu_);
        EXPECT_TRUE(allowed(index, CallKind::at_start)) << "call " << index << " changed against the rule";
        models_[index]->changed = true;
    }

    void submit(CallScheduler& s) {
        static constexpr CallKind kinds[] = {CallKind::serial, CallKind::serial, CallKind::parallel,
                                             CallKind::at_start, CallKind::at_change};
        auto model = std::make_unique<Model>();
        model->kind = kinds[random_() % std::size(kinds)];
        const std::size_t index = sent_++;
        auto end = model->end.get_future().share();
        auto turn = model->turn.get_future().share();
        {
            std::lock_guard lock(mu_);
            models_.push_back(std::move(model));
        }
        const CallKind kind = models_[index]->kind;
        ASSERT_TRUE(s.submit(kind, [this, &s, index, kind, end, turn] {
            started(index);
            if (kind == CallKind::at_change) {
                turn.wait();
                s.take_turn();
                changed(index);
            }
            end.wait();
        }));
    }

    // Calls the test may move on: a started call to its end, an at_change call to its turn.
    std::vector<std::size_t> release_candidates() {
        std::lock_guard lock(mu_);
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < models_.size(); ++i) {
            const Model& m = *models_[i];
            if (m.state == CallState::waiting || m.state == CallState::done) continue;
            if (m.kind == CallKind::at_change && !m.changed && m.turn_asked) continue;  // waits for its turn
            out.push_back(i);
        }
        return out;
    }

    void release(std::size_t index) {
        std::lock_guard lock(mu_);
        Model& m = *models_[index];
        if (m.kind == CallKind::at_change && !m.turn_asked) {
            // From here on it holds up what the rule says; its change starts when allowed.
            m.turn_asked = true;
            m.state = CallState::changing;
            m.turn.set_value();
            return;
        }
        m.state = CallState::done;
        m.end.set_value();
    }

    // Waits until the scheduler rests where the rule says: every call it
    // allows has started, every change it allows has begun, the finished
    // calls are off its books, and the calls held up wait with a thread each
    // (an at_start call or a change waiting for its turn).
    void settle(CallScheduler& s) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            std::size_t in_flight = 0, waiting = 0;
            bool pending = false;
            {
                std::lock_guard lock(mu_);
                for (std::size_t i = 0; i < models_.size(); ++i) {
                    const Model& m = *models_[i];
                    if (m.state != CallState::done) ++in_flight;
                    if (m.state == CallState::waiting && allowed(i, m.kind)) pending = true;
                    if (m.kind == CallKind::at_start && m.state == CallState::waiting) ++waiting;
                    if (m.turn_asked && !m.changed) {
                        ++waiting;
                        if (allowed(i, CallKind::at_start)) pending = true;
                    }
                }
            }
            if (!pending && s.calls_in_flight() == in_flight && s.waiting_calls() == waiting) return;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the scheduler did not come to rest where the rule says: " << s.calls_in_flight()
                              << " in flight (" << in_flight << " expected), " << s.waiting_calls()
                              << " waiting (" << waiting << " expected)" << (pending ? ", an allowed call not started" : "");
                return;
            }
            std::this_thread::yield();
        }
    }

    std::mt19937 random_;
    std::mutex mu_;
    std::vector<std::unique_ptr<Model>> models_;  // grows on the test's thread only; read by the calls under mu_
    std::size_t sent_ = 0;
};

TEST(CallOrder, TheSchedulerFollowsTheRule) {
    for (unsigned seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RuleModel(seed).run(30);
        if (HasFailure()) break;
    }
}
