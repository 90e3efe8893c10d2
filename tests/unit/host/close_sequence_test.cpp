#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/bridge_intake.h"
#include "host/close_sequence.h"
#include "host/no_limit.h"
#include "host/threads.h"

using namespace tavrin;
using tavrin::testing::kNoLimit;
using namespace std::chrono_literals;

namespace {

// The window's own intake and scheduler behind the close, with a page that
// holds input events: each round trip lets one through, as WebKit does, and an
// event that makes a call sends its message then.
struct Window {
    // What the calls write comes first, so it outlives the intake and the
    // scheduler, which end with their running work.
    std::atomic<std::size_t> messages{0};
    std::mutex mu;
    std::vector<std::string> ran, refused;
    std::vector<std::string> held;  // "" for an event that makes no call
    std::size_t asked = 0;
    int ended_processes = 0;
    CallScheduler scheduler;
    BridgeIntake intake;  // after the scheduler it hands calls to, so it ends first

    // A call from the page, read on the intake and run on the serial lane.
    void send(const std::string& what) {
        ++messages;
        (void)intake.push([this, what] {
            Status st = scheduler.submit(CallKind::serial, [this, what] {
                std::lock_guard lock(mu);
                ran.push_back(what);
            });
            std::lock_guard lock(mu);
            if (!st) refused.push_back(what);
        });
    }

    CloseSteps steps() {
        return {
            [this](std::chrono::milliseconds) {
                ++asked;
                if (!held.empty()) {
                    if (!held.front().empty()) send(held.front());
                    held.erase(held.begin());
                }
                return PageAnswer::answered;
            },
            [this] { return messages.load(); },
            [this](std::chrono::milliseconds limit) { return intake.drain(limit); },
            [this](std::chrono::milliseconds limit) { return scheduler.finish(limit); },
            [this] { ++ended_processes; },
        };
    }
};

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x;
    return s;
}

}  // namespace

// Keys still held by the page when the window closes become calls, which are
// accepted and run before the close ends; a key's release and Shift around a
// capital make no call and must not end the waiting early.
TEST(CloseSequence, PageTurnsEveryHeldKeyIntoACallThatRuns) {
    struct Case {
        const char* name;
        std::vector<std::string> events;
        std::string saved;
    };
    const std::vector<Case> cases = {
        {"no input held", {}, ""},
        {"lower-case keys, each a press and a release", {"a", "", "b", "", "c", ""}, "abc"},
        {"capitals with Shift", {"", "A", "", "", "", "B", "", "", "c", ""}, "ABc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        w.send("before-");  // a call the back end took before the close
        w.held = c.events;
        const CloseOutcome outcome = run_close_sequence(w.steps(), kNoLimit);
        EXPECT_FALSE(outcome.gave_up);
        EXPECT_TRUE(outcome.report.empty());
        EXPECT_EQ(joined(w.ran), "before-" + c.saved);
        EXPECT_TRUE(w.refused.empty());
        EXPECT_TRUE(w.held.empty());
        EXPECT_EQ(w.ended_processes, 0);
    }
}

// A page whose script cannot run any more sends nothing more: no asking again.
TEST(CloseSequence, APageThatHasGoneIsAskedOnce) {
    Window w;
    w.send("saved");
    CloseSteps steps = w.steps();
    steps.ask_page = [&w](std::chrono::milliseconds) {
        ++w.asked;
        return PageAnswer::gone;
    };
    const CloseOutcome outcome = run_close_sequence(steps, kNoLimit);
    EXPECT_FALSE(outcome.gave_up);
    EXPECT_EQ(w.asked, 1u);
    EXPECT_EQ(joined(w.ran), "saved");
}

// Whatever holds the close up, it ends within its limit, says what was lost,
// and ends the step processes still running.
TEST(CloseSequence, GivesUpWithinItsLimitAndSaysWhatWasLost) {
    constexpr auto kLimit = 300ms;
    struct Case {
        const char* name;
        bool call_never_ends;
        bool page_never_answers;
        bool page_never_quiet;
        std::string report;
    };
    const std::vector<Case> cases = {
        {"a call that never ends", true, false, false,
         "closing with 1 command unfinished after 300 ms; its outcome is lost"},
        {"a page that never answers", false, true, false,
         "closing before the page had handled all its input after 300 ms; what it still held is lost"},
        {"a page that never stops sending", false, false, true,
         "closing before the page had handled all its input after 300 ms; what it still held is lost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> release;
        std::shared_future<void> gate = release.get_future().share();
        Window w;
        if (c.call_never_ends) {
            ASSERT_TRUE(w.scheduler.submit(CallKind::parallel, [gate] { gate.wait(); }));
        }
        CloseSteps steps = w.steps();
        if (c.page_never_answers) {
            steps.ask_page = [gate](std::chrono::milliseconds limit) {
                gate.wait_for(limit);
                return PageAnswer::late;
            };
        }
        if (c.page_never_quiet) {
            steps.ask_page = [&w, gate](std::chrono::milliseconds) {
                gate.wait_for(1ms);  // the page's work on one key
                w.send("k");
                return PageAnswer::answered;
            };
        }
        const auto start = std::chrono::steady_clock::now();
        const CloseOutcome outcome = run_close_sequence(steps, kLimit);
        const auto took = std::chrono::steady_clock::now() - start;
        release.set_value();
        EXPECT_TRUE(outcome.gave_up);
        ASSERT_FALSE(outcome.report.empty());
        EXPECT_EQ(outcome.report[0], c.report);
        EXPECT_EQ(w.ended_processes, 1);
        EXPECT_LT(took, kLimit + 2s);
        EXPECT_GE(took, kLimit - 10ms);
        EXPECT_EQ(w.scheduler.finish(kNoLimit), 0u);
    }
}

// An exception in any part of the close ends nothing but that part: the calls
// still get their time, the close reports the failure and gives up.
TEST(CloseSequence, AnExceptionInsideIsReportedAndTheCallsStillRun) {
    enum class Throws { ask_page, messages_received, read_messages, finish_calls };
    const std::vector<Throws> cases = {Throws::ask_page, Throws::messages_received, Throws::read_messages,
                                       Throws::finish_calls};
    for (Throws where : cases) {
        SCOPED_TRACE(static_cast<int>(where));
        Window w;
        w.send("saved");
        CloseSteps steps = w.steps();
        const auto boom = [] { return std::runtime_error("boom"); };
        if (where == Throws::ask_page)
            steps.ask_page = [boom](std::chrono::milliseconds) -> PageAnswer { throw boom(); };
        if (where == Throws::messages_received) steps.messages_received = [boom]() -> std::size_t { throw boom(); };
        if (where == Throws::read_messages)
            steps.read_messages = [boom](std::chrono::milliseconds) -> std::size_t { throw boom(); };
        const auto finish = steps.finish_calls;
        if (where == Throws::finish_calls)
            steps.finish_calls = [finish, boom](std::chrono::milliseconds limit) -> std::size_t {
                finish(limit);
                throw boom();
            };
        CloseOutcome outcome;
        EXPECT_NO_THROW(outcome = run_close_sequence(steps, kNoLimit));
        EXPECT_TRUE(outcome.gave_up);
        ASSERT_FALSE(outcome.report.empty());
        EXPECT_EQ(outcome.report[0], "closing failed: boom");
        EXPECT_EQ(w.ended_processes, 1);
        EXPECT_EQ(w.intake.drain(kNoLimit), 0u);
        EXPECT_EQ(w.scheduler.finish(kNoLimit), 0u);
        EXPECT_EQ(joined(w.ran), "saved");
    }
}

// Ending the step processes is the last thing a close that gave up does; its
// own failure still leaves a close that ends.
TEST(CloseSequence, StepProcessesThatCannotBeEndedAreReported) {
    Window w;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    ASSERT_TRUE(w.scheduler.submit(CallKind::serial, [gate] { gate.wait(); }));
    CloseSteps steps = w.steps();
    steps.end_step_processes = [] { throw std::runtime_error("boom"); };
    CloseOutcome outcome;
    EXPECT_NO_THROW(outcome = run_close_sequence(steps, 50ms));
    release.set_value();
    EXPECT_TRUE(outcome.gave_up);
    ASSERT_EQ(outcome.report.size(), 2u);
    EXPECT_EQ(outcome.report[1], "closing failed: step processes may outlive the app");
}
