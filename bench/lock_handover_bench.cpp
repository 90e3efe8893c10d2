// The vault save lock's hand-over: one process re-takes the lock back to back,
// holding it about 50 ms each time (a save of a 3,000-shortcut vault while the
// window types), and another process asks for it once. Prints the waiter's wait,
// the median over the runs.
//
//   build/bench/bench_lock_handover_bench [--runs N] [--hold-ms H] [--busy-ms B] [--late-waiter]
//
// The holder stops after B ms (default 3,000), so a waiter that is never let in
// waits about that long. By default the holder is busy through each hold and both
// processes run where the scheduler puts them. --late-waiter puts both on one CPU
// with the waiter at idle priority and the holder sleeping through its holds: a
// waiter that is woken only after the holder has asked again, as on a machine
// whose CPUs are all busy.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vault/save_lock.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

struct Options {
    int runs = 7;
    int hold_ms = 50;
    int busy_ms = 3000;
    bool late_waiter = false;
};

// The first CPU this process may run on, alone.
cpu_set_t one_cpu() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    int cpu = 0;
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        while (cpu < CPU_SETSIZE - 1 && !CPU_ISSET(cpu, &cpus)) ++cpu;
    CPU_ZERO(&cpus);
    CPU_SET(cpu, &cpus);
    return cpus;
}

// Re-takes the lock back to back for `busy_ms`, holding it `hold_ms` each time;
// writes a byte to `ready` once the first hold has begun.
[[noreturn]] void holder(const std::string& vault, int ready, const Options& o) {
    const int hold_ms = o.hold_ms, busy_ms = o.busy_ms;
    if (o.late_waiter) {  // the waiter's CPU, at normal priority
        sched_param normal{};
        (void)::sched_setscheduler(0, SCHED_OTHER, &normal);
    }
    const auto until = Clock::now() + std::chrono::milliseconds(busy_ms);
    bool told = false;
    while (Clock::now() < until) {
        tavrin::VaultSaveLock lock(vault);
        if (!told) {
            char byte = 1;
            told = ::write(ready, &byte, 1) == 1;
        }
        if (o.late_waiter) {
            std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
            continue;
        }
        // Busy, as a save is: the holder is on a CPU when it lets go and asks again.
        const auto end = Clock::now() + std::chrono::milliseconds(hold_ms);
        while (Clock::now() < end) {
        }
    }
    std::_Exit(0);
}

// One run: the waiter's wait in ms, or a negative number when the holder failed.
double one_run(const std::string& vault, const Options& o, int offset_ms) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(ready[0]);
        holder(vault, ready[1], o);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    double waited = -1;
    if (started) {
        // Ask at different points of a hold from run to run.
        std::this_thread::sleep_for(std::chrono::milliseconds(offset_ms));
        const auto t0 = Clock::now();
        {
            tavrin::VaultSaveLock lock(vault);
            waited = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        }
    }
    ::kill(pid, SIGKILL);  // the holder's lock goes with it
    ::waitpid(pid, nullptr, 0);
    return waited;
}

bool flag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

int arg(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.runs = std::max(1, arg(argc, argv, "--runs", o.runs));
    o.hold_ms = std::max(1, arg(argc, argv, "--hold-ms", o.hold_ms));
    o.busy_ms = std::max(o.hold_ms, arg(argc, argv, "--busy-ms", o.busy_ms));
    o.late_waiter = flag(argc, argv, "--late-waiter");
    if (o.late_waiter) {
        // The waiter is this process: on the holder's CPU, woken only when that CPU is free.
        const cpu_set_t cpus = one_cpu();
        sched_param idle{};
        if (::sched_setaffinity(0, sizeof cpus, &cpus) != 0 || ::sched_setscheduler(0, SCHED_IDLE, &idle) != 0)
            std::fprintf(stderr, "could not pin this process or lower its priority\n");
    }
    std::string vault = (fs::temp_directory_path() / "tavrin-lock-bench-XXXXXX").string();
    if (!::mkdtemp(vault.data())) return 1;
    std::vector<double> waits;
    for (int r = 0; r < o.runs; ++r) {
        const double w = one_run(vault, o, 5 + (r * 7) % o.hold_ms);
        if (w < 0) {
            std::fprintf(stderr, "run %d failed\n", r + 1);
            return 1;
        }
        waits.push_back(w);
        std::printf("run %d: waited %.1f ms\n", r + 1, w);
    }
    std::error_code ec;
    fs::remove_all(vault, ec);
    const auto [lo, hi] = std::minmax_element(waits.begin(), waits.end());
    std::printf("lock hand-over%s, holds of %d ms back to back for %d ms: waiter's wait median %.1f ms "
                "(min %.1f, max %.1f) over %d runs\n",
                o.late_waiter ? " (late waiter)" : "", o.hold_ms, o.busy_ms, median(waits), *lo, *hi, o.runs);
    return 0;
}
