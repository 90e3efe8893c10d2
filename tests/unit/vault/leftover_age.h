// Runs the sweep with another age bound until the guard goes: 0 clears the
// leftovers a test's killed save has just made.
#pragma once

#include <chrono>

#include "vault/guarded_file.h"

namespace tavrin::testing {

class LeftoverAge {
public:
    explicit LeftoverAge(std::chrono::seconds age) { set_leftover_age(age); }
    ~LeftoverAge() { set_leftover_age(kLeftoverAge); }
    LeftoverAge(const LeftoverAge&) = delete;
    LeftoverAge& operator=(const LeftoverAge&) = delete;
};

}  // namespace tavrin::testing
