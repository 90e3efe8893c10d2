#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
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
            ASSERT_TRUE(s.submit(true, [&, i] {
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
    ASSERT_TRUE(s.submit(true, [gate] { gate.wait(); }));
    ASSERT_TRUE(s.submit(true, [&] { second_ran = true; serial_second.set_value(); }));
    for (auto& p : parallel_done) ASSERT_TRUE(s.submit(false, [&p] { p.set_value(); }));
    for (auto& p : parallel_done) p.get_future().wait();
    EXPECT_FALSE(second_ran.load());  // still behind the first serial call
    release.set_value();
    serial_second.get_future().wait();
}

TEST(CallScheduler, CallsSentTogetherToAnIdlePoolEachGetAThread) {
    for (int round = 0; round < 50; ++round) {
        CallScheduler s(4);
        std::promise<void> warm;
        EXPECT_TRUE(s.submit(false, [&] { warm.set_value(); }).ok());
        warm.get_future().wait();
        while (s.idle_threads(false) < 1) std::this_thread::yield();  // the warm thread is idle again
        std::promise<void> release, second;
        std::shared_future<void> gate = release.get_future().share();
        EXPECT_TRUE(s.submit(false, [gate] { gate.wait(); }).ok());
        EXPECT_TRUE(s.submit(false, [&] { second.set_value(); }).ok());
        second.get_future().wait();  // never, if it waited behind the first
        release.set_value();
    }
}

TEST(CallScheduler, ThreadsHaveTheFullStack) {
    std::promise<std::size_t> size;
    CallScheduler s;
    EXPECT_TRUE(s.submit(false, [&] {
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
    EXPECT_TRUE(s.submit(true, [] { throw std::runtime_error("boom"); }).ok());
    EXPECT_TRUE(s.submit(true, [&] { after.set_value(); }).ok());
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
    ASSERT_TRUE(s.submit(true, [gate] { gate.wait(); }));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(s.submit(i != 2, [&, i] {
            std::lock_guard lock(mu);
            order.push_back(i);
        }));
    auto finished = std::async(std::launch::async, [&] { return s.finish(kNoLimit); });
    // Accepted until the close begins; the ones accepted run too.
    int late = 0;
    while (s.submit(true, [&] {
        std::lock_guard lock(mu);
        order.push_back(100);
    }))
        ++late;
    EXPECT_EQ(s.submit(false, [] {}).error(), "the app is closing");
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
    ASSERT_TRUE(s.submit(true, [gate] { gate.wait(); }));
    ASSERT_TRUE(s.submit(true, [&] { after.set_value(); }));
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
    ASSERT_TRUE(s.submit(true, [&, gate] {
        started.set_value();
        gate.wait();
    }));
    started.get_future().wait();
    auto second = std::make_shared<Counting>(runs);
    ASSERT_TRUE(s.submit_joining(second));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.submit_joining(std::make_shared<Counting>(runs)));
    ASSERT_TRUE(s.submit(true, [] {}));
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
    ASSERT_TRUE(s.submit(true, [gate = serial_gate.get_future().share()] { gate.wait(); }));
    ASSERT_TRUE(s.submit(true, trail.mark("serial before", &first)));
    ASSERT_TRUE(s.submit(false, [&, gate = parallel_gate.get_future().share()] {
        gate.wait();
        trail.mark("parallel before")();
    }));
    ASSERT_TRUE(s.submit_ordered(CallOrder::at_start, trail.mark("ordered")));
    ASSERT_TRUE(s.submit(true, trail.mark("serial after")));
    ASSERT_TRUE(s.submit(false, trail.mark("parallel after", &passed)));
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
    ASSERT_TRUE(s.submit(true, [gate = serial_gate.get_future().share()] { gate.wait(); }));
    ASSERT_TRUE(s.submit(true, trail.mark("serial 1")));
    ASSERT_TRUE(s.submit(false, [&, gate = parallel_gate.get_future().share()] {
        gate.wait();
        trail.mark("parallel before")();
    }));
    ASSERT_TRUE(s.submit_ordered(CallOrder::at_turn, [&, answer = dialog.get_future().share()] {
        started.set_value();
        answer.wait();
        s.take_turn();
        s.take_turn();  // once only
        trail.mark("switch", &switched)();
    }));
    started.get_future().wait();  // the dialog opens while the serial lane is held
    ASSERT_TRUE(s.submit(true, trail.mark("serial 2", &second)));
    ASSERT_TRUE(s.submit(false, trail.mark("parallel", &passed)));
    passed.get_future().wait();
    serial_gate.set_value();
    second.get_future().wait();  // the open dialog holds up no call, before or after it
    ASSERT_TRUE(s.submit(true, [&, gate = later_gate.get_future().share()] {
        later_started.set_value();
        gate.wait();
    }));
    later_started.get_future().wait();
    ASSERT_TRUE(s.submit_ordered(CallOrder::at_start, trail.mark("ordered after")));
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
    ASSERT_TRUE(s.submit(true, [gate = release.get_future().share()] { gate.wait(); }));
    ASSERT_TRUE(s.submit_ordered(CallOrder::at_start, [&] { ran.set_value(); }));
    EXPECT_EQ(s.finish(20ms), 2u);
    release.set_value();
    ran.get_future().wait();
    EXPECT_EQ(s.finish(kNoLimit), 0u);
}

TEST(Commands, OnlyTheSixCacheCommandsAreSerial) {
    for (const char* name : {"get_shortcuts", "save_shortcut", "delete_shortcut", "run_shortcut_by_id",
                             "run_shortcut_step_by_id", "run_shortcut_step_with_state"})
        EXPECT_EQ(command_lane(name), CommandLane::serial) << name;
    for (const char* name : {"list_folders", "get_vault_info", "choose_vault_dir", "export_vault", "log_to_host",
                             "Get_shortcuts", "get_shortcuts ", "getShortcuts", ""})
        EXPECT_EQ(command_lane(name), CommandLane::parallel) << name;
}

TEST(Commands, FolderChangesAndTheVaultSwitchWaitForEarlierCalls) {
    EXPECT_EQ(command_order("rename_vault_folder"), CommandOrder::at_start);
    EXPECT_EQ(command_order("delete_vault_folder"), CommandOrder::at_start);
    EXPECT_EQ(command_order("choose_vault_dir"), CommandOrder::at_change);
    for (const char* name : {"save_shortcut", "list_folders", "create_vault_folder", "export_vault", "nothing"})
        EXPECT_EQ(command_order(name), CommandOrder::none) << name;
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
