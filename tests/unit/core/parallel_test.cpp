/*
 * Tests for_each_index. Every index below n is called exactly once, for sizes around 64 as well as
 * larger ones. An exception thrown by one call is rethrown to the caller.
 */
#include <atomic>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "core/parallel.h"

namespace {

using tavrin::for_each_index;

TEST(ForEachIndex, CallsEveryIndexOnceForAnySize) {
    for (std::size_t n : {0u, 1u, 63u, 64u, 1000u, 100003u}) {
        // The counters are atomic because the calls may run on several threads at once.
        std::vector<std::atomic<int>> calls(n);
        for_each_index(n, [&](std::size_t i) { calls[i]++; });
        std::size_t wrong = 0;
        for (auto& c : calls) wrong += c != 1;
        EXPECT_EQ(wrong, 0u) << n;
    }
}

TEST(ForEachIndex, TheFirstExceptionReachesTheCaller) {
    std::atomic<int> calls{0};
    EXPECT_THROW(for_each_index(5000,
                                [&](std::size_t i) {
                                    calls++;
                                    if (i == 1234) throw std::runtime_error("piece failed");
                                }),
                 std::runtime_error);
    // Other calls may or may not have run once one has thrown, so only a lower bound is checked.
    EXPECT_GE(calls.load(), 1);
    // Small counts run on the caller's thread, in order.
    std::vector<std::size_t> seen;
    for_each_index(10, [&](std::size_t i) { seen.push_back(i); });
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

}  // namespace
