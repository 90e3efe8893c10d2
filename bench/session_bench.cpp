// Whole-process timings of `tavrin mcp`, each the median of many runs:
//  - start to the first reply (initialize);
//  - a whole session on 1,000 shortcuts (initialize, tools/list, list_shortcuts,
//    end of input): wall time from spawn to exit, and the server's peak RSS;
//  - list_shortcuts and get_shortcut round trips on a running server at 1,000
//    and 10,000 shortcuts, against a raw read (readdir, open, read) of the same files.
//
//   build/bench/bench_session_bench [--runs N]   (TAVRIN_BINARY overrides the binary)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_server.h"
#include "bench_shortcuts.h"
#include "vault/store.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Elapsed milliseconds as a fraction, so sub-millisecond round trips keep their precision.
double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Sorts a copy. Empty input gives 0, and an even count averages the middle two: {1, 3, 4, 10}
// gives 3.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// A configuration home whose vault holds `n` shortcuts in 10 categories, built in
// a child process so that this one stays small.
std::string make_config_home(int n) {
    // mkdtemp fills in the XXXXXX in place in the string's buffer, so tmpl then names the created
    // folder.
    std::string tmpl = (fs::temp_directory_path() / "tavrin-session-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // The child writes the vault under tmpl/tavrin, the folder the server finds through
    // XDG_CONFIG_HOME=tmpl; _Exit skips destructors and atexit handlers.
    if (pid == 0) {
        const std::vector<tavrin::Shortcut> shortcuts = bench_shortcuts(n);
        std::_Exit(save_bench_vault(tmpl + "/tavrin", shortcuts) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Any child failure, a crash included, is reported as an unwritten vault.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("vault not written");
    return tmpl;
}

// Reads every .tv file of the vault as plainly as the system allows.
std::size_t raw_read(const std::string& dir, bool top = true) {
    // Goes one level deep: the top call reads each subfolder with top false, and those calls skip
    // any further subfolders.
    std::size_t bytes = 0;
    DIR* d = ::opendir(dir.c_str());
    // A missing or unreadable folder counts as 0 bytes.
    if (!d) return 0;
    std::vector<char> buf(1 << 16);
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        if (e->d_type == DT_DIR) {
            if (top) bytes += raw_read(path, false);
        } else if (name.size() > 3 && name.compare(name.size() - 3, 3, ".tv") == 0) {
            // Only names longer than ".tv" that end in it are read; a file that cannot be opened
            // is skipped.
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            ssize_t n;
            while ((n = ::read(fd, buf.data(), buf.size())) > 0) bytes += static_cast<std::size_t>(n);
            ::close(fd);
        }
    }
    ::closedir(d);
    // The byte count is printed, so the reads are needed and cannot be dropped as unused work.
    return bytes;
}

// Times each call on its own and takes the median, so a few slow calls, such as a cold first one,
// barely move the result.
template <class F>
double median_ms(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        t.push_back(ms_since(t0));
    }
    return median(t);
}

void request_vs_raw(const std::string& home, int n, int runs) {
    const std::string vault = home + "/tavrin";
    McpServer server(home);
    server.round_trip(kInitialize);
    // These untimed first calls record the reply sizes and bring the vault into memory before the
    // timed loops.
    const std::size_t list_bytes = server.round_trip(kListShortcuts).size();
    const std::size_t get_bytes = server.round_trip(kGetShortcut).size();
    const double list = median_ms(runs, [&] { server.round_trip(kListShortcuts); });
    const double get = median_ms(runs, [&] { server.round_trip(kGetShortcut); });
    std::size_t bytes = 0;
    const double raw = median_ms(runs, [&] { bytes = raw_read(vault); });
    // Checked before printing, so a server that exits badly fails the whole benchmark.
    if (!server.finish()) throw std::runtime_error("the server failed");
    std::printf("%6d shortcuts  raw read %8.2f ms (%zu bytes)\n", n, raw, bytes);
    // The ratio divides by the raw read: 3.0 ms against 0.5 ms prints 6.00 x raw.
    std::printf("%6d shortcuts  list_shortcuts %8.2f ms  = %.2f x raw  (reply %zu bytes)\n", n, list, list / raw,
                list_bytes);
    std::printf("%6d shortcuts  get_shortcut   %8.2f ms  = %.2f x raw  (reply %zu bytes)\n", n, get, get / raw,
                get_bytes);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 51;
    // i + 1 < argc ignores a trailing --runs with no value; a later --runs overrides an earlier
    // one, and a value below 1 or not a number becomes 1.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    try {
        std::printf("binary %s, median of %d runs\n", binary_path().c_str(), runs);
        // Both vaults are built before any timing starts.
        const std::string home1k = make_config_home(1000);
        const std::string home10k = make_config_home(10000);

        std::vector<double> first;
        for (int i = 0; i < runs; ++i) {
            // A new server each time; its destructor ends and reaps it at the end of the
            // iteration, after the time has been taken.
            McpServer server(home1k);
            server.round_trip(kInitialize);
            first.push_back(ms_since(server.started));
        }
        std::printf("first reply                 %8.2f ms\n", median(first));

        std::vector<double> wall, rss;
        for (int i = 0; i < runs; ++i) {
            McpServer server(home1k);
            // All three requests go in one write, and their replies are then read one by one from
            // what pending_ holds.
            server.send(kInitialize + "\n" + kToolsList + "\n" + kListShortcuts);
            for (int k = 0; k < 3; ++k) server.reply();
            // Read before finish, because finish reaps the process and the read would then give
            // -1; dividing KiB by 1024 gives MiB.
            rss.push_back(static_cast<double>(server.peak_rss_kib()) / 1024.0);
            if (!server.finish()) throw std::runtime_error("the server failed");
            // Taken after the server has exited and been reaped: spawn to exit.
            wall.push_back(ms_since(server.started));
        }
        std::printf("1,000-shortcut session      %8.2f ms, peak RSS %.2f MiB\n", median(wall), median(rss));

        request_vs_raw(home1k, 1000, runs);
        // The 10,000-shortcut case runs a third as often, but at least 5 times: 51 runs give 17.
        request_vs_raw(home10k, 10000, std::max(5, runs / 3));

        std::error_code ec;
        fs::remove_all(home1k, ec);
        fs::remove_all(home10k, ec);
    } catch (const std::exception& e) {
        // Any failure above, including a server that exits badly, ends the program with status 1.
        std::fprintf(stderr, "bench_session_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
