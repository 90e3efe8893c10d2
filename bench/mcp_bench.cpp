// Latency of the real `tavrin mcp` process on a vault of 1,000 shortcuts: time to
// the first reply after start, and per-request round trips of initialize,
// tools/list and list_shortcuts on a running server.
//
//   build/bench/bench_mcp_bench            (TAVRIN_BINARY overrides the binary)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "bench_server.h"
#include "bench_shortcuts.h"
#include "vault/store.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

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
        if (auto saved = save_bench_vault(tmpl + "/tavrin", shortcuts); !saved) {
            throw std::runtime_error(saved.error());
        }
        return tmpl;
    }();
    return home;
}

void BM_StartToFirstReply(benchmark::State& state) {
    vault_config_home();
    for (auto _ : state) {
        McpServer server(vault_config_home());
        benchmark::DoNotOptimize(server.round_trip(kInitialize));
    }
}

void round_trips(benchmark::State& state, const std::string& request) {
    McpServer server(vault_config_home());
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
