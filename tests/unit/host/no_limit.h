// A limit for waits that only a broken test reaches: ctest's timeout bounds
// every test, so a test sets none of its own that a slow machine could hit.
#pragma once

#include <chrono>

namespace tavrin::testing {

inline constexpr std::chrono::hours kNoLimit{24};

}  // namespace tavrin::testing
