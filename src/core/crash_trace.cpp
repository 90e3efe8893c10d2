#include "core/crash_trace.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <unistd.h>

namespace tavrin {

namespace {

struct FatalSignal {
    int number;
    const char* name;
};
constexpr FatalSignal kFatal[] = {
    {SIGSEGV, "SIGSEGV (invalid memory access)"},
    {SIGBUS, "SIGBUS (bus error)"},
    {SIGILL, "SIGILL (illegal instruction)"},
    {SIGFPE, "SIGFPE (arithmetic fault)"},
    {SIGABRT, "SIGABRT (aborted)"},
    {SIGTRAP, "SIGTRAP (trap)"},
    {SIGSYS, "SIGSYS (bad system call)"},
};

constexpr std::size_t kStackSize = 64 * 1024;

std::atomic<bool> reporting{false};

// Only write(2) from here on: nothing that allocates or takes a lock.
void put(const char* text, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(STDERR_FILENO, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}
void put(const char* text) { put(text, std::strlen(text)); }

void put_number(std::uintptr_t value, unsigned base) {
    char digits[32];
    std::size_t n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value && n < sizeof digits);
    char out[34];
    std::size_t o = 0;
    if (base == 16) {
        out[o++] = '0';
        out[o++] = 'x';
    }
    while (n) out[o++] = digits[--n];
    put(out, o);
}

void on_fatal_signal(int number, siginfo_t* info, void*) {
    // A second thread crashing meanwhile waits for the first one's report to end the process.
    if (reporting.exchange(true)) {
        for (;;) pause();
    }
    const char* name = "fatal signal";
    for (const auto& s : kFatal)
        if (s.number == number) name = s.name;
    put("tavrin: fatal signal ");
    put_number(static_cast<std::uintptr_t>(number), 10);
    put(" ");
    put(name);
    if (info && (number == SIGSEGV || number == SIGBUS)) {
        put(" at ");
        put_number(reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
    }
    put(" in thread ");
    put_number(static_cast<std::uintptr_t>(gettid()), 10);
    put("; backtrace:\n");
    void* frames[64];
    const int depth = backtrace(frames, 64);
    backtrace_symbols_fd(frames, depth, STDERR_FILENO);
    // Die of the same signal: the handler was reset on entry, and with
    // SA_NODEFER the signal is taken at once.
    signal(number, SIG_DFL);
    raise(number);
    _exit(128 + number);
}

}  // namespace

void install_crash_trace() {
    if (!kCrashTrace) return;
    // backtrace() loads libgcc on its first use, which allocates: do it now.
    void* warm[1];
    (void)backtrace(warm, 1);
    static CrashStack main_stack;
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = static_cast<int>(SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER);
    sigemptyset(&action.sa_mask);
    for (const auto& s : kFatal) sigaction(s.number, &action, nullptr);
}

CrashStack::CrashStack() {
    if (!kCrashTrace) return;
    void* stack = std::malloc(kStackSize);
    if (!stack) return;
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = kStackSize;
    if (sigaltstack(&ss, nullptr) != 0) {
        std::free(stack);
        return;
    }
    stack_ = stack;
}

CrashStack::~CrashStack() {
    if (!stack_) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    std::free(stack_);
}

}  // namespace tavrin
