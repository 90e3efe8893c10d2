// The side effects that steps reach the outside world through, built once at
// start-up and carried in every step context, so that a test or a mode puts
// its own in place without touching any process-wide state.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/clipboard.h"
#include "engine/http.h"
#include "engine/process.h"
#include "engine/run_model.h"

namespace tavrin {

// Time base of run-shell-command; tests shorten it.
struct ShellStepLimits {
    std::chrono::milliseconds second{1000};  // one unit of `timeoutSeconds`
    std::chrono::milliseconds poll{50};
    std::size_t max_output = std::size_t{64} << 20;  // per stream
};

inline constexpr std::string_view kNimbraDefaultBaseUrl = "http://127.0.0.1:11435";
inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com";

// Limits and addresses of the network steps; tests point them at a local server.
struct WebStepSettings {
    std::chrono::milliseconds web_request_limit{30'000};
    std::chrono::milliseconds model_limit{120'000};
    std::size_t max_body = std::size_t{64} << 20;  // the longest response body read, as for shell output
    std::string nimbra_base_url{kNimbraDefaultBaseUrl};
    std::string openai_base_url{kOpenAiBaseUrl};
};

struct StepServices {
    // The wait step sleeps through this.
    std::function<void(double seconds)> sleep;
    ShellStepLimits shell;
    // run-shell-command's child process; the error's text is the step's message.
    std::function<Result<CaptureOutcome>(const CaptureRequest& request)> run_process;
    // copy-clipboard and the desktop's copy command. Each mode supplies its
    // own: the window its GTK loop's, MCP mode the clipboard module.
    std::shared_ptr<Clipboard> clipboard;
    // Hands a link or a path to the desktop's default application and waits.
    // The value: whether it exited with status 0.
    std::function<Result<bool>(const std::string& target)> open;
    // Builds the client of each network step's request.
    http::ClientFactory http_client;
    WebStepSettings web;
    // The most that the outputs and variables of one run may hold: once passed,
    // every further step of the run fails with a message naming the limit.
    // Filling one text stops there too.
    std::size_t run_output_budget = kRunOutputBudget;
};

// The real ones, with the clipboard of a process without GTK (the clipboard
// module); the window's host puts its own clipboard in their place.
StepServices default_step_services();

}  // namespace tavrin
