// The side effects that steps reach the outside world through, built once at
// start-up and carried in every step context, so that a test or a mode puts
// its own in place without touching any process-wide state.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "engine/clipboard.h"
#include "engine/http.h"
#include "engine/process.h"

namespace tavrin {

// Time base of run-shell-command; tests shorten it.
struct ShellStepLimits {
    std::chrono::milliseconds second{1000};  // one unit of `timeoutSeconds`
    std::chrono::milliseconds poll{50};
    std::size_t max_output = std::size_t{64} << 20;  // per stream
};

struct StepServices {
    // The wait step sleeps through this.
    std::function<void(double seconds)> sleep;
    ShellStepLimits shell;
    // run-shell-command's child process; the error's text is the step's message.
    std::function<Result<CaptureOutcome>(const CaptureRequest& request)> run_process;
    // copy-clipboard and the desktop's copy command.
    std::shared_ptr<Clipboard> clipboard;
    // Hands a link or a path to the desktop's default application and waits.
    // The value: whether it exited with status 0.
    std::function<Result<bool>(const std::string& target)> open;
    // Builds the client of each network step's request.
    http::ClientFactory http_client;
    // The most that the outputs and variables of one run may hold: once passed,
    // every further step of the run fails with a message naming the limit.
    std::size_t run_output_budget = std::size_t{256} << 20;
};

// The real ones.
StepServices default_step_services();

}  // namespace tavrin
