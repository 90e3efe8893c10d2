// What a closing window does between hiding and ending the process, apart
// from GTK: it lets the page turn the input it still holds into calls, has
// those read, and waits for every accepted call, all within one time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tavrin {

// How long a closing window waits, in all, before the process ends.
inline constexpr std::chrono::milliseconds kCloseLimit{10000};

// A script's round trip through the page.
enum class PageAnswer {
    answered,  // the page ran it: whatever it sent before has arrived
    gone,      // no page to run it: nothing more will come from there
    late,      // no answer within the time asked
};

// The parts of the window a close works with.
struct CloseSteps {
    // Runs a script in the page and waits, at most the time given, for its answer.
    std::function<PageAnswer(std::chrono::milliseconds)> ask_page;
    // How many bridge messages have arrived from the page so far.
    std::function<std::size_t()> messages_received;
    // Waits, at most the time given, until every message arrived so far has been
    // read (each call handed on to the scheduler); how many were not, then.
    std::function<std::size_t(std::chrono::milliseconds)> read_messages;
    // Refuses new calls and waits, at most the time given, until every accepted
    // call has run; how many had not, then.
    std::function<std::size_t(std::chrono::milliseconds)> finish_calls;
    // Ends the processes of the steps still running (shell commands), which
    // would otherwise outlive the app in process groups of their own.
    std::function<void()> end_step_processes;
};

struct CloseOutcome {
    bool gave_up = false;
    std::vector<std::string> report;  // lines for standard error, set when it gave up
};

// Asks the page again and again until a few round trips in a row bring no new
// message, then has the messages read and the calls finished. Calls the page
// makes meanwhile are accepted and run. When the time runs out first, or a step
// throws, it gives up: step processes are ended and the report says what was
// lost. Never throws.
CloseOutcome run_close_sequence(const CloseSteps& steps, std::chrono::milliseconds limit);

}  // namespace tavrin
