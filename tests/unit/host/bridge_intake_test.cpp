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

using namespace tavrin;
using namespace std::chrono_literals;

namespace {

std::string invoke_text(const std::string& cmd, std::size_t filler) {
    nlohmann::json args = {{"shortcut", {{"id", cmd}, {"name", std::string(filler, 'x') + "é🎉\"{}"}}}};
    return nlohmann::json{{"kind", "invoke"}, {"cmd", cmd}, {"args", args}}.dump();
}

}  // namespace

// Messages of a few MiB take far longer to read than small ones; the calls must
// still reach their lanes in the order the messages came, whatever lane.
TEST(BridgeIntake, CallsReachTheLanesInArrivalOrderBigOrSmall) {
    std::mutex mu;
    std::vector<std::string> submitted;
    std::vector<std::string> sent;
    std::vector<std::string> want;
    {
        BridgeIntake intake;
        for (int i = 0; i < 12; ++i) {
            const std::string cmd = "c" + std::to_string(i);
            want.push_back(cmd);
            const std::size_t filler = i % 3 == 0 ? 4u << 20 : 8;
            auto text = std::make_shared<std::string>(i == 5 ? "{not json" : invoke_text(cmd, filler));
            if (i == 5) want.back() = "invalid bridge message";
            ASSERT_TRUE(intake.push([&, text] {
                auto msg = parse_bridge_message(*text);
                if (!msg) {
                    std::lock_guard lock(mu);
                    submitted.push_back(msg.error());
                    return;
                }
                dispatch_command_call(
                    msg->cmd, std::move(msg->args),
                    [](std::string_view, const nlohmann::json&, const Responder&) { return true; },
                    [&, cmd = msg->cmd](bool, std::function<void()>) -> Status {
                        std::lock_guard lock(mu);
                        submitted.push_back(cmd);
                        return {};
                    },
                    [&](std::string e) {
                        std::lock_guard lock(mu);
                        sent.push_back(std::move(e));
                    });
            }));
        }
        ASSERT_EQ(intake.drain(60s), 0u);
    }
    EXPECT_EQ(submitted, want);
    EXPECT_TRUE(sent.empty());  // every call was accepted, none answered by the intake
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
    std::thread closer([&] { left.set_value(intake.drain(60s)); });
    ASSERT_TRUE(intake.push([&ran] { ++ran; }));  // arrives while closing waits
    release.set_value();
    EXPECT_EQ(drained.get(), 0u);
    closer.join();
    EXPECT_EQ(intake.drain(60s), 0u);
    EXPECT_EQ(ran.load(), 5);  // the throwing one did not stop the thread
}
