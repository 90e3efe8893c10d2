// Timing that holds on a busy machine and under sanitizers: the process's own
// CPU time, compared between a text and one four times as long.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace tavrin::test {

// The CPU seconds `work` takes on `unit` repeated to at least `bytes`.
template <class Work>
double cpu_seconds(const std::string& unit, std::size_t bytes, Work work) {
    std::string text;
    while (text.size() < bytes) text += unit;
    std::clock_t start = std::clock();
    work(text);
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// Whether `work` on a megabyte of `unit` takes about four times what it takes on
// a quarter of it, as a linear reading does (a quadratic one takes sixteen);
// the second of slack covers allocation on a busy machine. A busy machine
// inflates a measurement now and then: a linear reading passes one of three
// tries, a quadratic one none.
template <class Work>
::testing::AssertionResult linear_in(const std::string& unit, Work work) {
    double quarter = 0;
    double whole = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        quarter = cpu_seconds(unit, std::size_t{1} << 18, work);
        whole = cpu_seconds(unit, std::size_t{1} << 20, work);
        if (whole < 8 * quarter + 1.0) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "a quarter megabyte of \"" << unit << "\" took " << quarter
                                         << " s, a megabyte " << whole << " s (the last of three tries)";
}

}  // namespace tavrin::test
