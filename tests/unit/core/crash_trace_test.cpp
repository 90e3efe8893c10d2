#include <csignal>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "core/crash_trace.h"

using namespace tavrin;

__attribute__((noinline)) int overflow(int depth);
__attribute__((noinline)) void write_through_null();

namespace {

// A crash says which signal it was and where, and the process still dies of
// that signal, so a parent sees the same status as before.
TEST(CrashTrace, AFatalSignalLeavesTheSignalAndABacktrace) {
    if (!kCrashTrace) GTEST_SKIP() << "the sanitizer reports crashes itself";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        void (*crash)();
        int signal;
        const char* trace;
    } cases[] = {
        {"a write through null", write_through_null, SIGSEGV,
         "tavrin: fatal signal 11 SIGSEGV \\(invalid memory access\\) at 0x0 in thread [0-9]+; backtrace:\n"
         ".*unit_core\\(\\+0x[0-9a-f]+\\)"},
        {"abort", [] { std::abort(); }, SIGABRT, "tavrin: fatal signal 6 SIGABRT \\(aborted\\) in thread .*abort"},
        // A thread out of stack reports on the handler's own stack.
        {"a stack overflow",
         [] {
             std::thread([] {
                 CrashStack stack;
                 (void)overflow(0);
             }).join();
         },
         SIGSEGV,
         "tavrin: fatal signal 11 SIGSEGV \\(invalid memory access\\) at 0x[0-9a-f]+ in thread [0-9]+; "
         "backtrace:\n.*unit_core\\(\\+0x[0-9a-f]+\\)"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                install_crash_trace();
                c.crash();
            },
            ::testing::KilledBySignal(c.signal), c.trace)
            << c.what;
    }
}

}  // namespace

// Deep enough to run out of any thread's stack; it stops only where no stack could reach.
int overflow(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth == 1 << 30) return 0;
    return overflow(depth + 1) + frame[0];
}

void write_through_null() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}
