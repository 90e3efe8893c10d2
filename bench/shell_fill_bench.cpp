// Filling placeholders into texts of up to 1 MiB: a text step's plain fill and
// the shell step's, on commands of unmatched "{", of many placeholders, and of
// one placeholder whose value is that long; and the shell step at the system's
// limit on one argument or environment string (128 KiB). Each shell case's
// label is the step's answer: "ok", or the start of its error message.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/dispatch.h"
#include "engine/placeholders.h"
#include "engine/process.h"
#include "engine/step_services.h"

namespace {

using namespace tavrin;
namespace fs = std::filesystem;

constexpr std::size_t kKiB = 1024;

// A text of about `size` bytes made of `piece` over and over.
std::string repeated(std::string_view piece, std::size_t size) {
    std::string text;
    text.reserve(size + piece.size());
    while (text.size() < size) text += piece;
    return text;
}

struct Shape {
    const char* name;
    std::string (*command)(std::size_t size);
    std::string (*value)(std::size_t size);
};

std::string short_value(std::size_t) { return "a 'b' \"c\" $(d)"; }
std::string long_value(std::size_t size) { return repeated("a 'b' \"c\" $(d) {e\n", size); }

const Shape kShapes[] = {
    {"only unmatched braces", [](std::size_t n) { return std::string(n, '{'); }, short_value},
    {"unmatched braces", [](std::size_t n) { return "printf %s {v} " + std::string(n, '{'); }, short_value},
    {"unmatched braces in quotes", [](std::size_t n) { return "printf %s {v} '" + std::string(n, '{') + "'"; },
     short_value},
    {"braces before a word", [](std::size_t n) { return repeated("{a ", n) + "; printf %s {v}"; }, short_value},
    {"many placeholders", [](std::size_t n) { return "printf %s" + repeated(" {v}", n); }, short_value},
    {"one long value", [](std::size_t) { return std::string("printf %s {v}"); }, long_value},
    {"one long value in a quoted here-document", [](std::size_t) { return std::string("cat <<'E'\n{v}\nE"); },
     long_value},
};

RuntimeState state_with(std::string value) {
    RuntimeState state;
    state.variables["v"] = std::move(value);
    state.output = "the input";
    return state;
}

std::string answer(const StepResult& r) {
    if (r.status == StepStatus::Ok) return "ok";
    std::string m = r.message.value_or("");
    return m.size() > 90 ? m.substr(0, 90) + "..." : m;
}

std::string scratch_dir() {
    static const std::string dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "tavrin-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        return tmpl;
    }();
    return dir;
}

// The text step's fill (interpolate) of the command's text.
void BM_PlainFill(benchmark::State& bench, const Shape& shape) {
    const std::size_t size = static_cast<std::size_t>(bench.range(0)) * kKiB;
    const std::string command = shape.command(size);
    const std::string value = shape.value(size);
    const RuntimeState state = state_with(value);
    for (auto _ : bench) benchmark::DoNotOptimize(interpolate(command, state));
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * (command.size() + value.size())));
}

// The shell step up to the start of its process, which is not started: the
// time is the fill's.
void BM_ShellFill(benchmark::State& bench, const Shape& shape) {
    const std::size_t size = static_cast<std::size_t>(bench.range(0)) * kKiB;
    const std::string command = shape.command(size);
    const std::string value = shape.value(size);
    StepServices services;
    std::size_t handed = 0;
    services.run_process = [&](const CaptureRequest& request) -> Result<CaptureOutcome> {
        handed = request.args.back().size();
        for (const auto& e : request.extra_env) handed += e.size();
        return CaptureOutcome{};
    };
    const ShortcutStep step{"s1", "run-shell-command", "", "", std::nullopt, {{"command", command}}};
    const std::vector<Shortcut> shortcuts;
    StepResult last;
    for (auto _ : bench) {
        RuntimeState state = state_with(value);
        last = execute_step(step, state, shortcuts, scratch_dir(), 0, services);
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * (command.size() + value.size())));
    bench.counters["handed_MiB"] = static_cast<double>(handed) / double(kKiB * kKiB);
    bench.SetLabel(answer(last));
}

// The real step, sh started, with a value just under and just over one
// environment string's limit.
void BM_ShellValueAtTheLimit(benchmark::State& bench) {
    const std::size_t size = static_cast<std::size_t>(bench.range(0));
    StepServices services;
    services.run_process = run_captured;
    const ShortcutStep step{"s1", "run-shell-command", "", "", std::nullopt, {{"command", "printf %s {v} | wc -c"}}};
    const std::vector<Shortcut> shortcuts;
    StepResult last;
    for (auto _ : bench) {
        RuntimeState state = state_with(std::string(size, 'x'));
        last = execute_step(step, state, shortcuts, scratch_dir(), 0, services);
    }
    bench.SetLabel(answer(last));
}

void register_all() {
    for (const Shape& shape : kShapes) {
        benchmark::RegisterBenchmark((std::string("BM_PlainFill/") + shape.name).c_str(), BM_PlainFill, shape)
            ->RangeMultiplier(4)
            ->Range(64, 1024)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_ShellFill/") + shape.name).c_str(), BM_ShellFill, shape)
            ->RangeMultiplier(4)
            ->Range(64, 1024)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_ShellValueAtTheLimit", BM_ShellValueAtTheLimit)
        ->Arg(128 * kKiB - 64)
        ->Arg(128 * kKiB + 1)
        ->Arg(1024 * kKiB)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    fs::remove_all(scratch_dir(), ec);
    return 0;
}
