#include "host/close_sequence.h"

#include <algorithm>
#include <exception>

namespace tavrin {

namespace {

// WebKit hands the page its input one event at a time, the next once the last
// is handled, and a script sent meanwhile runs right after the event being
// handled: each round trip lets one event through. A key's release makes no
// call, nor do Shift's press and release around a capital, so up to three
// events in a row can bring nothing while keys still wait behind them.
constexpr int kQuietRoundTrips = 4;

std::string limit_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

std::string calls_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " command" : " commands"); }

}  // namespace

CloseOutcome run_close_sequence(const CloseSteps& steps, std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + limit;
    auto rest = [until] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()),
                        std::chrono::milliseconds(0));
    };
    CloseOutcome out;
    auto give_up = [&out](std::string line) {
        out.gave_up = true;
        out.report.push_back(std::move(line));
    };
    auto failed = [&give_up](const char* what) { give_up(std::string("closing failed: ") + what); };

    // The page first: what it turns into calls now is accepted like the rest.
    try {
        for (int quiet = 0; quiet < kQuietRoundTrips;) {
            const auto left = rest();
            const std::size_t before = steps.messages_received();
            const PageAnswer answer = left.count() > 0 ? steps.ask_page(left) : PageAnswer::late;
            if (answer == PageAnswer::gone) break;
            if (answer == PageAnswer::late) {
                give_up("closing before the page had handled all its input after " + limit_text(limit) +
                        "; what it still held is lost");
                break;
            }
            quiet = steps.messages_received() == before ? quiet + 1 : 0;
        }
    } catch (const std::exception& e) {
        failed(e.what());
    } catch (...) {
        failed("unknown error");
    }

    // Whatever happened with the page, the calls it made still get their time.
    try {
        const std::size_t unread = steps.read_messages(rest());
        const std::size_t left = steps.finish_calls(rest()) + unread;
        if (left)
            give_up("closing with " + calls_text(left) + " unfinished after " + limit_text(limit) + "; " +
                    (left == 1 ? "its outcome is" : "their outcomes are") + " lost");
    } catch (const std::exception& e) {
        failed(e.what());
    } catch (...) {
        failed("unknown error");
    }

    if (out.gave_up) {
        try {
            steps.end_step_processes();
        } catch (...) {
            out.report.emplace_back("closing failed: step processes may outlive the app");
        }
    }
    return out;
}

}  // namespace tavrin
