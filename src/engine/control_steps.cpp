/*
 * Implements the variable and control steps. Each run_ function reads the step's interpolated
 * value from the StepContext and changes the RuntimeState: its output, variables, stopped flag or
 * nested step count. control_step_handlers maps step type names to these functions. run-shortcut
 * hands the current state, shortcuts and services to run_steps for another shortcut's steps, one
 * depth level deeper.
 */
#include "engine/control_steps.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include "core/numbers.h"
#include "core/utf8.h"
#include "core/version.h"
#include "engine/placeholders.h"
#include "engine/text_steps.h"

namespace tavrin {

namespace {

// Depth counts nested run-shortcut steps; a step at depth 10 or more refuses to start another.
constexpr std::uint32_t kMaxRunDepth = 10;
constexpr double kMaxWaitSeconds = 60;
constexpr std::string_view kAppVersion = kVersion;
constexpr std::string_view kOs = "linux";
constexpr std::string_view kFamily = "unix";

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__i386__)
constexpr std::string_view kArch = "x86";
#elif defined(__arm__)
constexpr std::string_view kArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::string_view kArch = "riscv64";
#else
constexpr std::string_view kArch = "unknown";
#endif

// Records text as the run's output for later steps and as this step's reported output.
StepResult set_output(StepContext& ctx, std::string text) {
    ctx.state.output = text;
    return step_ok(ctx.step, std::move(text));
}

StepResult run_wait(StepContext& ctx) {
    // Unparseable text, NaN and negatives become 0, which skips the sleep, and "90" is cut to 60.
    // The report shows the clamped value.
    double seconds = parse_number(trim_white_space(ctx.value)).value_or(0.0);
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    if (seconds > kMaxWaitSeconds) seconds = kMaxWaitSeconds;
    if (seconds > 0) ctx.services.sleep(seconds);
    return step_ok(ctx.step, "waited " + format_number(seconds) + " second(s)");
}

StepResult run_stop_shortcut(StepContext& ctx) {
    // Sets only the stop flag. The step reports no output, and the current output stays as it was.
    ctx.state.stopped = true;
    return step_ok(ctx.step, std::nullopt);
}

StepResult run_stop_output(StepContext& ctx) {
    // The input is resolved before the flag is set, then becomes the final output.
    std::string input = resolve_input(ctx.value, ctx.state);
    ctx.state.stopped = true;
    return set_output(ctx, std::move(input));
}

StepResult run_set_variable(StepContext& ctx) {
    std::string name(trim_white_space(ctx.value));
    if (name.empty()) return step_error(ctx.step, "variable name is empty");
    std::string stored;
    // A non-empty parameter wins over the current output. With neither, the variable becomes the
    // empty string, and any earlier value under that name is overwritten.
    if (ctx.parameter && !ctx.parameter->empty())
        stored = *ctx.parameter;
    else if (ctx.state.output)
        stored = *ctx.state.output;
    ctx.state.variables[name] = stored;
    return step_ok(ctx.step, std::move(stored));
}

StepResult run_get_variable(StepContext& ctx) {
    std::string name(trim_white_space(ctx.value));
    auto it = ctx.state.variables.find(name);
    // An unknown name is an error, while a variable holding the empty string is found and
    // returned.
    if (it == ctx.state.variables.end())
        return step_error(ctx.step, "variable '" + name + "' is not set");
    return set_output(ctx, it->second);
}

// An unsigned decimal, optionally with one leading "+".
std::optional<std::uint64_t> parse_position(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // The digit check refuses spaces, a second sign and anything from_chars would stop at.
    // from_chars then reports values beyond uint64 as out of range, which also gives nullopt.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t n = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), n);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
    return n;
}

StepResult run_get_list_item(StepContext& ctx) {
    std::string_view current = ctx.state.output ? std::string_view(*ctx.state.output) : "";
    std::vector<std::string_view> items;
    for (std::string_view line : text_lines(current))
        if (!trim_white_space(line).empty()) items.push_back(line);
    if (items.empty()) return step_error(ctx.step, "the current output has no list items");

    std::string_view selector = trim_white_space(ctx.value);
    std::size_t index = 0;
    if (selector.empty() || selector == "First Item") {
        index = 0;
    } else if (selector == "Last Item") {
        // items is non-empty here, so size() - 1 cannot wrap.
        index = items.size() - 1;
    } else if (selector == "Random Item") {
        index = random_index(items.size());
    } else {
        auto position = parse_position(selector);
        if (!position)
            return step_error(ctx.step,
                              "expected 'First Item', 'Last Item', 'Random Item', or a 1-based index");
        // Positions count from 1. "0" and anything past the last item are errors: "5" with 3 items
        // reports the range 1-3.
        if (*position == 0 || *position > items.size())
            return step_error(ctx.step, "index " + std::to_string(*position) +
                                                    " is out of range (1-" +
                                                    std::to_string(items.size()) + ")");
        index = static_cast<std::size_t>(*position - 1);
    }
    return set_output(ctx, std::string(items[index]));
}

StepResult run_device_details(StepContext& ctx) {
    std::string_view selector = trim_white_space(ctx.value);
    if (selector == "Platform") return set_output(ctx, std::string(kOs));
    if (selector == "App Version") return set_output(ctx, std::string(kAppVersion));
    if (selector == "Architecture") return set_output(ctx, std::string(kArch));
    // Any other selector, including an empty one, gives a four-line summary of OS, architecture,
    // family and app version.
    std::string text = "os: ";
    text.append(kOs).append("\narch: ").append(kArch).append("\nfamily: ").append(kFamily);
    text.append("\napp: tavrin ").append(kAppVersion);
    return set_output(ctx, std::move(text));
}

StepResult run_nested_shortcut(StepContext& ctx) {
    // Depth is checked before the lookup, so at the limit even an unknown name reports the
    // recursion error.
    if (ctx.depth >= kMaxRunDepth) return step_error(ctx.step, "max run-shortcut recursion depth exceeded");
    const Shortcut* target = find_shortcut_by_id_or_name(ctx.shortcuts, ctx.value);
    if (target == nullptr) return step_error(ctx.step, "shortcut '" + ctx.value + "' not found");
    // The name is taken now: the target's record must not be touched after the nested run.
    const std::string name = target->name;
    // The budget is checked before running, to refuse a start once it is spent, and again
    // afterwards, since the nested run can go past it.
    if (ctx.state.nestedSteps >= kMaxNestedSteps) return step_error(ctx.step, std::string(kNestedBudgetMessage));
    auto results = run_steps(target->steps, ctx.state, ctx.shortcuts, ctx.vault_dir, ctx.depth + 1,
                             ctx.services);
    if (ctx.state.nestedSteps > kMaxNestedSteps)
        return step_error(ctx.step, "sub-shortcut '" + name + "': " + std::string(kNestedBudgetMessage));
    // Nested results are not passed on. One error among them fails this step, naming only the
    // sub-shortcut.
    for (const auto& r : results)
        if (r.status == StepStatus::Error)
            return step_error(ctx.step, "sub-shortcut '" + name + "' reported an error");
    return step_ok(ctx.step, "ran sub-shortcut '" + name + "'");
}

}  // namespace

std::size_t random_index(std::size_t count) {
    if (count == 0) return 0;
    auto since = std::chrono::system_clock::now().time_since_epoch();
    std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // Uses the nanoseconds within the current wall-clock second, modulo count: 123456789 ns with
    // count 4 gives 1. A count of 0, or a clock before the epoch, gives 0.
    std::int64_t sub = ns < 0 ? 0 : ns % 1'000'000'000;
    return static_cast<std::size_t>(sub) % count;
}

std::span<const StepHandler> control_step_handlers() {
    // A static array, so the returned span stays valid for the whole program.
    static constexpr StepHandler handlers[] = {
        {"wait", run_wait},
        {"set-variable", run_set_variable},
        {"get-variable", run_get_variable},
        {"get-list-item", run_get_list_item},
        {"stop-shortcut", run_stop_shortcut},
        {"stop-output", run_stop_output},
        {"device-details", run_device_details},
        {"run-shortcut", run_nested_shortcut},
    };
    return handlers;
}

}  // namespace tavrin
