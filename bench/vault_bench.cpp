// Loading (whole shortcuts, or the summaries a listing shows) and saving vaults
// of generated shortcuts, against reading the same files raw. Counters:
// "per_file" (seconds per shortcut, flat when loading is linear) and, for
// loads, "load/raw" (load time over raw read time).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "actions/catalogue.h"
#include "bench_shortcuts.h"
#include "core/fs.h"
#include "vault/store.h"

namespace {

using namespace tavrin;
namespace fs = std::filesystem;

tavrin::Shortcut generated(std::size_t i) {
    Shortcut s;
    s.id = "sc-" + std::to_string(1700000000000 + i);
    s.name = "Generated shortcut " + std::to_string(i);
    s.icon = "bolt";
    s.color = "blue";
    s.description = "Fetches: a page, then # counts \"words\"";
    s.category = "Category " + std::to_string(i % 10);
    s.steps = {
        {"step-1", "get-url", "Fetch", "https://example.com/{input}?q=1", std::nullopt, {{"method", "GET"}}},
        {"step-2", "count", "", "Shortcut Input", std::string("words"), {}},
        {"step-3", "run-shell-command", "Run", "echo 'done'\nexit 0", std::nullopt,
         {{"command", "wc -l"}, {"timeoutSeconds", "30"}}},
    };
    s.actionsCount = 3;
    return s;
}

struct Vault {
    std::string dir;
    std::vector<Shortcut> list;
    std::vector<Shortcut> as_read;  // `list` loaded back, its untitled steps titled
    ~Vault() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Vault& vault_of(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<Vault>> vaults;
    auto& v = vaults[n];
    if (!v) {
        v = std::make_unique<Vault>();
        std::string tmpl = (fs::temp_directory_path() / "tavrin-bench-XXXXXX").string();
        v->dir = ::mkdtemp(tmpl.data());
        for (std::size_t i = 0; i < n; ++i) v->list.push_back(generated(i));
        if (!save_bench_vault(v->dir, v->list)) std::abort();
        v->as_read = load_vault(v->dir, action_title);
    }
    return *v;
}

std::size_t raw_read(const std::string& dir) {
    std::size_t bytes = 0;
    auto read_folder = [&](const std::string& folder) {
        for (const auto& p : list_tv_files(folder))
            if (auto text = read_file(p)) bytes += text->size();
    };
    read_folder(dir);
    for (const auto& name : list_subfolders(dir)) read_folder(dir + "/" + name);
    return bytes;
}

using Clock = std::chrono::steady_clock;

// Times `load` on the vault against a raw read of its files.
template <class Load>
void time_against_raw_read(benchmark::State& state, const Load& load) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Vault& v = vault_of(n);
    double load_s = 0;
    std::size_t rounds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto list = load(v.dir);
        load_s += std::chrono::duration<double>(Clock::now() - t0).count();
        ++rounds;
        if (list.size() != n) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(list);
    }
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < rounds; ++i) benchmark::DoNotOptimize(raw_read(v.dir));
    double raw_s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["per_file"] = benchmark::Counter(load_s / static_cast<double>(rounds * n));
    state.counters["load/raw"] = benchmark::Counter(raw_s > 0 ? load_s / raw_s : 0);
}

void BM_Load(benchmark::State& state) {
    time_against_raw_read(state, [](const std::string& dir) { return load_vault(dir, action_title); });
}

// What every save reloads first: the shortcuts, and where each file was read.
void BM_ReadVault(benchmark::State& state) {
    time_against_raw_read(state, [](const std::string& dir) { return read_vault(dir, action_title).shortcuts; });
}

// What list_shortcuts reads: the same files, summaries only.
void BM_LoadSummaries(benchmark::State& state) {
    time_against_raw_read(state, [](const std::string& dir) { return load_vault_summaries(dir); });
}

void BM_RawRead(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Vault& v = vault_of(n);
    for (auto _ : state) benchmark::DoNotOptimize(raw_read(v.dir));
    state.counters["per_file"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// A save as the application makes it: the reload it works from, then the
// writes. `changed` of the shortcuts differ from what their files hold in each
// round (0: all of them), so that a save writes that many files.
void time_save(benchmark::State& state, std::size_t changed) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Vault& v = vault_of(n);
    if (changed == 0) changed = n;
    // Undoes earlier rounds' changes, writing only what they changed: a save
    // of every file here would still be going out to the disk in the timed rounds.
    if (!save_bench_vault(v.dir, v.as_read)) state.SkipWithError("save failed");
    // As an edit has it: the list as read, whose untitled steps carry their titles.
    std::vector<Shortcut> list = v.as_read;
    std::size_t round = 0;
    for (auto _ : state) {
        ++round;
        for (std::size_t i = 0; i < changed; ++i) list[i].steps[0].value = "round " + std::to_string(round);
        if (!save_bench_vault(v.dir, list)) state.SkipWithError("save failed");
    }
    state.counters["per_file"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void BM_Save(benchmark::State& state) { time_save(state, 0); }

// A keystroke's save: one shortcut changed.
void BM_SaveOne(benchmark::State& state) { time_save(state, 1); }

BENCHMARK(BM_Load)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadVault)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSummaries)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawRead)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOne)->Arg(100)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
