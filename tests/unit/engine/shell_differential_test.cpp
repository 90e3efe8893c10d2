// The shell step under each shell that is `sh` on a common system: generated
// templates filled with hostile values, each compared with the same template
// holding a plain word, run by the same shell. A case passes when the step
// refuses the fill, or when the value reaches the output byte for byte where
// the plain word does and nothing of it runs.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/utf8.h"
#include "engine/dispatch.h"
#include "engine/placeholders.h"
#include "engine/process.h"
#include "engine/step_services.h"
#include "shell_grammar.h"
#include "support/case_names.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::kPlainWord;
using testing::kSlot;
using testing::replace_all;
using testing::shown;
using testing::ShellTemplate;

struct RealShell {
    const char* name;
    const char* program;
    bool as_itself = false;  // started under its own name, not as `sh`
    // yash holds its variables as text of the locale: a value of other bytes is lost.
    bool any_bytes = true;
};

void PrintTo(const RealShell& shell, std::ostream* out) { *out << shell.name; }

const RealShell kShells[] = {
    {"dash", "dash"},
    {"bash as sh", "bash"},
    {"bash", "bash", true},
    {"busybox sh", "busybox"},
    {"mksh", "mksh"},
    {"yash", "yash", false, false},
    {"zsh as sh", "zsh"},
    {"posh", "posh"},
};

constexpr std::uint32_t kSeed = 20261217;  // fixed: every run tries the same cases
constexpr std::size_t kTemplates = 500;
const std::string kRefusal = "cannot fill {";

std::optional<std::string> find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Sets an environment variable for the test's life and puts the old value back.
class EnvSetting {
public:
    EnvSetting(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvSetting() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    EnvSetting(const EnvSetting&) = delete;
    EnvSetting& operator=(const EnvSetting&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// One fill of one template: where the template goes and how the value is named.
struct Case {
    const ShellTemplate* tmpl;
    std::string value;
    std::string slot;     // "{v}", "{input}" or "{step:step-1}"
    bool in_value;        // the template is the step's value, not its Command
    std::string command;  // what the step's field holds
};

std::string describe(const Case& c) {
    std::string where = c.in_value ? "value" : "Command";
    std::string text = replace_all(c.tmpl->text, kSlot, c.slot);
    if (c.tmpl->whole) return where + " " + shown(c.command) + " with {c} = " + shown(text);
    return where + " " + shown(text);
}

struct Fault {
    std::string what;
    std::string detail;
};

std::string cut(const std::string& text) {
    return text.size() > 400 ? shown(text.substr(0, 400)) + "..." : shown(text);
}

std::string exit_text(const CaptureOutcome& o) {
    switch (o.kind) {
        case CaptureOutcome::Kind::Exited: return "exit " + std::to_string(o.code);
        case CaptureOutcome::Kind::Signaled: return "signal " + std::to_string(o.code);
        case CaptureOutcome::Kind::TimedOut: return "timed out";
    }
    return "?";
}

// Runs the shell step as the engine does, seeing what the process wrote.
class Runner {
public:
    Runner(const StepServices& base, std::string dir) : dir_(std::move(dir)), services_(base) {
        fs::create_directories(dir_);
        services_.run_process = [this](const CaptureRequest& request) {
            auto ran = run_captured(request);
            if (ran) seen_ = *ran;
            return ran;
        };
    }

    struct Ran {
        StepResult result;
        std::optional<CaptureOutcome> process;  // none when the step ran no process
        bool marker = false;
    };

    Ran run(const std::string& field, bool in_value, RuntimeState state) {
        ShortcutStep step{"s1", "run-shell-command", "", "", std::nullopt, {{"timeoutSeconds", "10"}}};
        if (in_value) {
            step.value = field;
        } else {
            step.params["command"] = field;
        }
        seen_.reset();
        Ran ran;
        ran.result = execute_step(step, state, shortcuts_, dir_, 0, services_);
        ran.process = seen_;
        const std::string marker = dir_ + "/M";
        ran.marker = fs::exists(marker);
        if (ran.marker) fs::remove(marker);
        return ran;
    }

    // The template with the plain word, no placeholder left.
    Ran reference(const ShellTemplate& t) {
        return run(replace_all(t.text, kSlot, kPlainWord), false, RuntimeState{});
    }

private:
    std::string dir_;
    StepServices services_;
    std::vector<Shortcut> shortcuts_;
    std::optional<CaptureOutcome> seen_;
};

// The value ran, or `arrives` (what the placeholder stands for) reached the
// output otherwise than the plain word did; nothing when the case passes.
std::optional<Fault> judge(const Case& c, const std::string& arrives, const Runner::Ran& ran,
                           const std::optional<Runner::Ran>& plain) {
    if (ran.marker) return Fault{"the value ran", ""};
    if (!ran.process) {
        const std::string message = ran.result.message.value_or("");
        if (ran.result.status == StepStatus::Error && message.starts_with(kRefusal)) return std::nullopt;
        return Fault{"the step failed before running", "message " + shown(message)};
    }
    if (!c.tmpl->exact || !plain || !plain->process) return std::nullopt;
    const CaptureOutcome& got = *ran.process;
    const CaptureOutcome& want = *plain->process;
    const std::string expected = replace_all(want.out, kPlainWord, arrives);
    if (got.kind != want.kind || got.code != want.code)
        return Fault{"the exit differs", "expected " + exit_text(want) + ", got " + exit_text(got) + "; output " +
                                             cut(got.out) + "; standard error " + cut(got.err_text)};
    if (got.out != expected)
        return Fault{"the output differs", "expected " + cut(expected) + "\n    got      " + cut(got.out)};
    return std::nullopt;
}

struct Tally {
    std::size_t fills = 0, refused = 0;
    std::map<std::string, std::size_t> faults;  // by what
    std::vector<std::string> examples;
};

class ShellDifferential : public ::testing::TestWithParam<RealShell> {};

TEST_P(ShellDifferential, FilledValuesArriveAsDataOrAreRefused) {
    const RealShell& shell = GetParam();
    const auto program = find_on_path(shell.program);
    if (!program)
        GTEST_SKIP() << shell.program << " is not installed here (./scripts/setup --unit-tests installs it)";

    testing::TempDir tmp("tavrin-shells");
    ASSERT_FALSE(tmp.path().empty());
    // `sh` first on the search path is this shell, for the step and for every `sh` its commands start.
    const std::string bin = tmp / "bin";
    fs::create_directories(bin);
    if (shell.as_itself) {
        // Started by its own name; dash, where there is one, does the exec quickest.
        const std::string starter = find_on_path("dash").value_or(*program);
        testing::put(bin + "/sh", "#!" + starter + "\nexec '" + *program + "' \"$@\"\n");
        fs::permissions(bin + "/sh", fs::perms::owner_all);
    } else {
        fs::create_symlink(*program, bin + "/sh");
    }
    const char* old_path = std::getenv("PATH");
    EnvSetting path("PATH", bin + ":" + (old_path ? old_path : "/usr/bin:/bin"));
    EnvSetting locale("LC_ALL", "C.UTF-8");

    StepServices services = default_step_services();
    services.shell.poll = std::chrono::milliseconds(2);

    {  // The step's `sh` is this shell.
        Runner probe(services, tmp / "probe");
        auto ran = probe.run("printf %s \"$(readlink /proc/$$/exe)\"", false, RuntimeState{});
        ASSERT_EQ(ran.result.status, StepStatus::Ok) << ran.result.message.value_or("");
        EXPECT_EQ(ran.result.output, fs::canonical(*program).string());
    }

    const std::vector<ShellTemplate> templates = testing::generate_shell_templates(kSeed, kTemplates);
    // Each template's values and names, the same under every shell.
    std::vector<std::vector<Case>> cases(templates.size());
    for (std::size_t i = 0; i < templates.size(); ++i) {
        std::mt19937 pick(kSeed + static_cast<std::uint32_t>(i));
        // One value of any kind, one aimed at the template, and data where the bytes are compared.
        const std::vector<std::string>* lists[] = {
            &testing::marker_values(testing::Aim::Words), &testing::marker_values(templates[i].aim),
            templates[i].exact ? &testing::data_values() : &testing::marker_values(templates[i].aim)};
        for (const auto* list : lists) {
            std::string value = (*list)[pick() % list->size()];
            // Inside a whole-command placeholder's text a variable, which plain filling fills there too.
            const unsigned slot_roll = templates[i].whole ? 0 : pick() % 100;
            Case c{&templates[i], std::move(value),
                   slot_roll < 70 ? "{v}" : slot_roll < 85 ? "{input}" : "{step:step-1}", pick() % 4 == 0, ""};
            if (!shell.any_bytes && !is_valid_utf8(c.value)) continue;
            const std::string text = replace_all(templates[i].text, kSlot, c.slot);
            const char* wholes[] = {"{c}", " {c} ", "\t{c}\n"};
            c.command = templates[i].whole ? wholes[pick() % 3] : text;
            cases[i].push_back(std::move(c));
        }
    }

    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
    std::atomic<std::size_t> next{0};
    std::vector<std::map<std::string, Tally>> tallies(workers);  // by kind
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            Runner runner(services, tmp / ("w" + std::to_string(w)));
            for (std::size_t i; (i = next.fetch_add(1)) < templates.size();) {
                std::optional<Runner::Ran> plain;
                for (const Case& c : cases[i]) {
                    RuntimeState state;
                    state.variables["v"] = c.value;
                    state.variables["b"] = "BBB";
                    state.output = c.value;
                    state.stepOutputs["step-1"] = c.value;
                    if (c.tmpl->whole) state.variables["c"] = replace_all(c.tmpl->text, kSlot, c.slot);
                    Runner::Ran ran = runner.run(c.command, c.in_value, state);
                    if (ran.process && c.tmpl->exact && !plain) plain = runner.reference(*c.tmpl);
                    Tally& tally = tallies[w][c.tmpl->kind];
                    ++tally.fills;
                    if (!ran.process) ++tally.refused;
                    // A text step's filling of the placeholder alone: inserted text is filled again.
                    if (auto fault = judge(c, interpolate(c.slot, state), ran, plain)) {
                        if (tally.faults[fault->what]++ < 4)
                            tally.examples.push_back(fault->what + ": " + describe(c) + "\n    value " + shown(c.value) +
                                                     (fault->detail.empty() ? "" : "\n    " + fault->detail));
                    }
                }
            }
        });
    }
    for (auto& t : threads) t.join();

    std::map<std::string, Tally> by_kind;
    std::map<std::string, bool> later;
    for (const auto& t : templates) later[t.kind] = t.run_later;
    for (auto& per_worker : tallies) {
        for (auto& [kind, t] : per_worker) {
            Tally& all = by_kind[kind];
            all.fills += t.fills;
            all.refused += t.refused;
            for (const auto& [what, n] : t.faults) all.faults[what] += n;
            for (auto& e : t.examples)
                if (all.examples.size() < 12) all.examples.push_back(std::move(e));
        }
    }
    std::size_t total = 0, refused = 0;
    for (const auto& [kind, t] : by_kind) {
        total += t.fills;
        refused += t.refused;
        std::size_t faults = 0;
        std::string counts;
        for (const auto& [what, n] : t.faults) {
            faults += n;
            counts += "; " + what + ": " + std::to_string(n);
        }
        std::cout << "[ " << shell.name << " ] " << kind << ": " << t.fills << " fills, " << t.refused << " refused"
                  << counts << "\n";
        if (faults == 0) continue;
        std::string list;
        for (const auto& e : t.examples) list += "\n  " + e;
        if (later[kind]) {
            // What a command does with its variables later is its own; these are shown, not failed.
            std::cout << "  (left to the command)" << list << "\n";
        } else {
            ADD_FAILURE() << shell.name << ", " << kind << ": " << faults << " of " << t.fills << " fills" << counts
                          << list;
        }
    }
    // Refusing every fill would pass the rest: many must go through.
    const std::pair<const char*, std::size_t> least_filled[] = {{"a word in a command", 2},
                                                                {"after a here-document opener", 3}};
    for (const auto& [kind, part] : least_filled) {
        const Tally& t = by_kind[kind];
        EXPECT_GE(t.fills - t.refused, t.fills / part) << kind << ": " << t.refused << " of " << t.fills << " refused";
    }
    std::cout << "[ " << shell.name << " ] " << total << " fills, " << refused << " refused\n";
}

INSTANTIATE_TEST_SUITE_P(RealShells, ShellDifferential, ::testing::ValuesIn(kShells),
                         [](const ::testing::TestParamInfo<RealShell>& info) {
                             return testing::case_name(info.param.name, info.index);
                         });

}  // namespace
}  // namespace tavrin
