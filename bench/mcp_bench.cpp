// Latency of the real `tavrin mcp` process on a vault of 1,000 shortcuts: time to
// the first reply after start, and per-request round trips of initialize,
// tools/list and list_shortcuts on a running server.
//
//   build/bench/bench_mcp_bench            (TAVRIN_BINARY overrides the binary)
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_shortcuts.h"
#include "vault/store.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string binary_path() {
    if (const char* env = std::getenv("TAVRIN_BINARY"); env && *env) return env;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "tavrin").string();
}

struct RemovedAtExit {
    std::string path;
    ~RemovedAtExit() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// A configuration folder whose vault holds 1,000 shortcuts in 10 categories.
const std::string& vault_config_home() {
    static RemovedAtExit cleanup;
    static const std::string home = [] {
        std::string tmpl = (fs::temp_directory_path() / "tavrin-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        cleanup.path = tmpl;
        const std::vector<tavrin::Shortcut> shortcuts = bench_shortcuts(1000);
        if (auto error = tavrin::save_vault(tmpl + "/tavrin", shortcuts)) {
            throw std::runtime_error(*error);
        }
        return tmpl;
    }();
    return home;
}

class Server {
public:
    Server() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string bin = binary_path();
        const std::string xdg = "XDG_CONFIG_HOME=" + vault_config_home();
        std::vector<char*> env = {const_cast<char*>(xdg.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"),
                                  nullptr};
        char* argv[] = {const_cast<char*>(bin.c_str()), const_cast<char*>("mcp"), nullptr};
        const int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start " + bin);
    }
    ~Server() {
        ::close(to_);
        ::close(from_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    // Sends one request line and returns its reply line.
    std::string round_trip(const std::string& line) {
        std::string data = line + "\n";
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(to_, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("write failed");
            done += static_cast<std::size_t>(n);
        }
        for (;;) {
            const std::size_t feed = pending_.find('\n');
            if (feed != std::string::npos) {
                std::string reply = pending_.substr(0, feed);
                pending_.erase(0, feed + 1);
                return reply;
            }
            char buf[65536];
            const ssize_t n = ::read(from_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("server ended");
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string pending_;
};

const std::string kInitialize = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";
const std::string kToolsList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
const std::string kListShortcuts =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_shortcuts","arguments":{}}})";

void BM_StartToFirstReply(benchmark::State& state) {
    vault_config_home();
    for (auto _ : state) {
        Server server;
        benchmark::DoNotOptimize(server.round_trip(kInitialize));
    }
}

void round_trips(benchmark::State& state, const std::string& request) {
    Server server;
    const std::size_t bytes = server.round_trip(request).size();
    for (auto _ : state) benchmark::DoNotOptimize(server.round_trip(request));
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_Initialize(benchmark::State& state) { round_trips(state, kInitialize); }
void BM_ToolsList(benchmark::State& state) { round_trips(state, kToolsList); }
void BM_ListShortcuts1000(benchmark::State& state) { round_trips(state, kListShortcuts); }

}  // namespace

BENCHMARK(BM_StartToFirstReply)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Initialize)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToolsList)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListShortcuts1000)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
