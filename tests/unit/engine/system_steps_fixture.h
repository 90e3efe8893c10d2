// A temporary vault, services whose opener records its targets, and a runner
// that fills value and parameter as the dispatcher does: shared by the tests of
// the shell, file and desktop steps.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/placeholders.h"
#include "engine/step_context.h"
#include "engine/system_steps.h"
#include "support/fake_opener.h"
#include "support/files.h"
#include "support/recording_clipboard.h"
#include "support/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::get;
using testing::put;
using testing::RecordingClipboard;

}  // namespace

// Outside the anonymous namespace: the test files that share it make one suite.
struct Expect {
    StepStatus status;
    std::string text;  // the output when ok, else the message
};

// A temporary vault and an opener that records its targets.
class SystemSteps : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(vault_);
    }

    // Fills value and parameter as the dispatcher does, then runs the step.
    StepResult run(const ShortcutStep& step, RuntimeState& state) {
        std::vector<Shortcut> shortcuts;
        StepContext ctx{step, interpolate(step.value, state),
                        step.parameter ? std::optional(interpolate(*step.parameter, state)) : std::nullopt,
                        state, shortcuts, vault_, 0, services_};
        auto r = run_system_step(ctx);
        EXPECT_TRUE(r.has_value());
        return r.value_or(StepResult{});
    }

    static void check(const StepResult& r, const Expect& e) {
        EXPECT_EQ(r.status, e.status);
        if (e.status == StepStatus::Ok) {
            EXPECT_EQ(r.output, e.text);
            EXPECT_FALSE(r.message);
        } else {
            EXPECT_EQ(r.message, e.text);
            EXPECT_FALSE(r.output);
        }
    }

    std::vector<std::string> opened() const { return opener_.opened(); }

    testing::TempDir tmp_{"tavrin-sys"};
    std::string root_ = tmp_.path(), vault_ = root_ + "/vault";
    StepServices services_ = default_step_services();
    testing::FakeOpener opener_{services_};
};

inline ShortcutStep make_step(std::string type, std::string value, std::optional<std::string> parameter = std::nullopt,
                              std::map<std::string, std::string> params = {}) {
    return ShortcutStep{"s1", std::move(type), "", std::move(value), std::move(parameter), std::move(params)};
}

}  // namespace tavrin
