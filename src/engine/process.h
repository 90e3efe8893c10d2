// Child processes started with posix_spawnp (never fork: the program has GTK,
// WebKit and curl threads).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/result.h"

namespace tavrin {

struct CaptureRequest {
    std::string program;             // found through PATH
    std::vector<std::string> args;   // after argv[0], which is `program`
    std::string cwd;                 // empty: the caller's working folder
    std::vector<std::string> extra_env;  // "NAME=value", added to the program's environment
    std::chrono::milliseconds time_limit{30000};
    std::chrono::milliseconds poll_interval{50};
    std::size_t max_output = std::size_t{64} << 20;  // per stream; the rest is read and dropped
};

// How a program that was started went.
struct CaptureOutcome {
    enum class Kind {
        Exited,    // `code` holds the exit status
        Signaled,  // ended by a signal (`code` holds its number)
        TimedOut,  // the time limit passed; the process group was killed
    };
    Kind kind = Kind::Exited;
    int code = 0;
    std::string out;
    std::string err_text;  // standard error
    bool out_cut = false;  // a stream passed max_output and its rest was dropped
    bool err_cut = false;
};

// Kills (SIGKILL) the process group of every run_captured call in progress,
// and from then on each one's as soon as it has started: the process is about
// to end. Async-signal-safe: the MCP server calls it from its SIGTERM and
// SIGINT handler, and a closing window that gives up calls it, so that a
// step's processes never outlive the app that watches their limit.
void kill_running_groups() noexcept;

// Runs the program in its own process group with standard input from /dev/null
// and both output streams read while it runs. The time limit covers the reading
// too: a background job that keeps the pipes open after the program has ended
// is ended with the whole group when the limit passes. The error, when the
// program could not be started, waited on or read from, carries the errno and
// a text such as "failed to run command: <errno's description>".
Result<CaptureOutcome> run_captured(const CaptureRequest& request);

// Runs the program with the caller's standard streams and waits until it
// exits. The value: whether it exited with status 0; the error carries the
// errno of the start or the wait, its text being that errno's description.
Result<bool> run_and_wait(const std::string& program, const std::vector<std::string>& args);

}  // namespace tavrin
