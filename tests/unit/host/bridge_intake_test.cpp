#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/bridge_intake.h"
#include "host/bridge_protocol.h"
#include "host/no_limit.h"

using namespace tavrin;
using tavrin::testing::kNoLimit;
using namespace std::chrono_literals;

// A message slow to read (a big save takes far longer to parse than a small
// one) holds those behind it: the calls reach their lanes in the order the
// messages came, the slow one first, a refused one in its place.
TEST(BridgeIntake, CallsReachTheLanesInArrivalOrderBehindASlowOne) {
    std::promise<void> release;
    std::shared_future<void> slow = release.get_future().share();
    std::mutex mu;
    std::vector<std::string> reached;
    std::vector<std::string> want;
    BridgeIntake intake;
    for (int i = 0; i < 8; ++i) {
        // Both lanes: saves go to the serial one, folder lists to the pool.
        const std::string cmd = i % 2 ? "list_folders" : "save_shortcut";
        const std::string text = i == 5 ? "{not json"
                                        : nlohmann::json{{"kind", "invoke"}, {"id", "p-" + std::to_string(i)}, {"cmd", cmd}, {"args", {{"n", i}}}}.dump();
        want.push_back(i == 5 ? "invalid bridge message: not JSON (at byte 3)" : cmd + " " + std::to_string(i));
        ASSERT_TRUE(intake.push([&, i, text] {
            if (i == 0) slow.wait();
            auto msg = parse_bridge_message(text);
            if (!msg) {
                std::lock_guard lock(mu);
                reached.push_back(msg.error());
                return;
            }
            const std::string n = std::to_string(msg->args.at("n").get<int>());
            dispatch_command_call(
                msg->cmd, std::move(msg->args),
                [](std::string_view, const nlohmann::json&, const Responder&) { return true; },
                [&, name = msg->cmd + " " + n](CallKind, std::function<void()>) -> Status {
                    std::lock_guard lock(mu);
                    reached.push_back(name);
                    return {};
                },
                [](std::string) { ADD_FAILURE() << "the intake answered a call itself"; });
        }));
    }
    release.set_value();
    ASSERT_EQ(intake.drain(kNoLimit), 0u);
    EXPECT_EQ(reached, want);
}

// Closing waits for the intake as for the lanes: what was pushed before has run
// when drain says 0, and the window goes on taking messages while it waits.
TEST(BridgeIntake, DrainWaitsForEveryPushedMessageAndKeepsAccepting) {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> ran{0};
    BridgeIntake intake;
    ASSERT_TRUE(intake.push([gate, &ran] {
        gate.wait();
        ++ran;
    }));
    ASSERT_TRUE(intake.push([] { throw std::runtime_error("dropped"); }));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(intake.push([&ran] { ++ran; }));
    EXPECT_EQ(intake.drain(20ms), 5u);  // one held, four behind it
    std::promise<std::size_t> left;
    auto drained = left.get_future();
    std::thread closer([&] { left.set_value(intake.drain(kNoLimit)); });
    ASSERT_TRUE(intake.push([&ran] { ++ran; }));  // arrives while closing waits
    release.set_value();
    EXPECT_EQ(drained.get(), 0u);
    closer.join();
    EXPECT_EQ(intake.drain(kNoLimit), 0u);
    EXPECT_EQ(ran.load(), 5);  // the throwing one did not stop the thread
}
