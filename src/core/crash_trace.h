// A crash leaves a trace: on a fatal signal the process writes the signal and
// a backtrace of the thread that took it to standard error, then dies of that
// same signal, so that its exit status still says how it ended. Builds with a
// sanitizer keep the sanitizer's own, better report.
#pragma once

namespace tavrin {

// Whether the handlers are installed at all: a sanitizer reports a crash itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kCrashTrace = false;
#else
inline constexpr bool kCrashTrace = true;
#endif

// Installs the handlers; call early in main, before any library sets its own
// (those that chain to the previous handler then still reach this one).
void install_crash_trace();

// The handler's own stack for the calling thread, so that a thread whose stack
// has overflowed can still report; given back when the object goes.
class CrashStack {
public:
    CrashStack();
    ~CrashStack();
    CrashStack(const CrashStack&) = delete;
    CrashStack& operator=(const CrashStack&) = delete;

private:
    void* stack_ = nullptr;
};

}  // namespace tavrin
