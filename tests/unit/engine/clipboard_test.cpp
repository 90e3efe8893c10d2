#include "engine/clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include "engine/process.h"
#include "gtk/gtk_clipboard.h"
#include "gtk/main_context.h"

extern char** environ;

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// An Xvfb server on a free display, or none when it cannot start.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // -noreset: the server would otherwise reset when the probe, its last
        // client, leaves, and refuse the next program that connects meanwhile.
        char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                        const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), const_cast<char*>("-noreset"),
                        nullptr};
        int rc = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        if (rc != 0) {
            pid_ = -1;
            close(fds[0]);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline && poll(&p, 1, 100) >= 0) {
            char buf[32];
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
            if (number.find('\n') != std::string::npos) break;
        }
        close(fds[0]);
        if (!number.empty() && number.back() == '\n') display_ = ":" + number.substr(0, number.size() - 1);
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Another X client reads the clipboard, as a desktop program would.
std::optional<std::string> read_clipboard_elsewhere() {
    CaptureRequest req;
    req.program = "python3";
    req.args = {"-c",
                "import sys, tkinter\n"
                "r = tkinter.Tk(); r.withdraw()\n"
                "sys.stdout.buffer.write(r.clipboard_get(type='UTF8_STRING').encode())\n"};
    req.time_limit = 10s;
    auto r = run_captured(req);
    if (!r || r->kind != CaptureOutcome::Kind::Exited || r->code != 0) return std::nullopt;
    return r->out;
}

bool tk_available() {
    CaptureRequest probe;
    probe.program = "python3";
    probe.args = {"-c", "import tkinter; tkinter.Tk()"};
    probe.time_limit = 10s;
    auto p = run_captured(probe);
    return p && p->kind == CaptureOutcome::Kind::Exited && p->code == 0;
}

// Points DISPLAY at the server; otherwise why the test cannot run.
std::optional<std::string> use_display(const Xvfb& x) {
    if (x.display().empty()) return "Xvfb could not start";
    setenv("DISPLAY", x.display().c_str(), 1);
    if (!tk_available()) {
        unsetenv("DISPLAY");
        return "no python3 tkinter to read with";
    }
    return std::nullopt;
}

TEST(StandaloneClipboardDeathTest, ServesTheTextToOtherProgramsUnderXvfb) {
    Xvfb x;
    if (auto why = use_display(x)) GTEST_SKIP() << *why;

    GTEST_FLAG_SET(death_test_style, "fast");  // the test process itself never starts GTK
    // In a fresh process that ends before the server does: GDK exits the
    // process when its display goes away.
    EXPECT_EXIT(
        {
            auto cb = make_standalone_gtk_clipboard();
            int failures = 0;
            if (!cb->set_text("h\xC3\xA9llo clipboard").ok()) failures |= 1;
            if (read_clipboard_elsewhere() != "h\xC3\xA9llo clipboard") failures |= 2;
            // A second copy replaces the first; the one GTK thread keeps serving.
            if (!cb->set_text("second").ok()) failures |= 4;
            if (read_clipboard_elsewhere() != "second") failures |= 8;
            std::_Exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("DISPLAY");
}

// The desktop case: GTK is initialised and its loop runs on another thread; a
// copy waits for that loop.
TEST(StandaloneClipboardDeathTest, LoopClipboardCopiesOnARunningGtkLoop) {
    Xvfb x;
    if (auto why = use_display(x)) GTEST_SKIP() << *why;
    GTEST_FLAG_SET(death_test_style, "fast");  // the test process itself never starts GTK
    EXPECT_EXIT(
        {
            std::atomic<bool> running{false};
            std::thread([&running] {
                if (!gtk_init_check(nullptr, nullptr)) std::_Exit(3);
                g_idle_add(
                    [](gpointer flag) {
                        static_cast<std::atomic<bool>*>(flag)->store(true);
                        return G_SOURCE_REMOVE;
                    },
                    &running);
                gtk_main();
            }).detach();
            while (!running) std::this_thread::sleep_for(5ms);
            auto cb = make_gtk_clipboard(
                [](std::function<void()> task) { post_and_wait(g_main_context_default(), std::move(task), 10s); });
            int failures = 0;
            if (!cb->set_text("from the window").ok()) failures |= 1;
            if (read_clipboard_elsewhere() != "from the window") failures |= 2;
            std::_Exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("DISPLAY");
}

TEST(StandaloneClipboardDeathTest, FailsCleanlyWithoutADisplay) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the test process itself never starts GTK
    // In a fresh process: GTK is initialised at most once per process.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            auto err = make_standalone_gtk_clipboard()->set_text("x");
            bool clean = !err.ok() && err.error() == "clipboard unavailable: no X11 display (DISPLAY is not set)";
            // A later copy gives the same answer without trying again.
            auto again = make_standalone_gtk_clipboard()->set_text("y");
            clean = clean && !again.ok() && again.error() == err.error();
            std::_Exit(clean ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Work for the GTK thread runs there even when the caller could take the context
// itself: unowned and the caller's own default, as the default context is before
// the loop starts.
TEST(MainContextPost, RunsOnTheThreadThatIteratesNeverOnTheCaller) {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    std::thread::id ran_on;
    post(ctx, [&] { ran_on = std::this_thread::get_id(); });
    g_main_context_pop_thread_default(ctx);
    EXPECT_EQ(ran_on, std::thread::id()) << "ran on the calling thread";

    std::thread loop([&] {
        while (ran_on == std::thread::id()) g_main_context_iteration(ctx, TRUE);
    });
    const std::thread::id loop_id = loop.get_id();
    loop.join();
    EXPECT_EQ(ran_on, loop_id);

    // A task's exception stays inside the loop.
    post(ctx, [] { throw std::runtime_error("from the task"); });
    EXPECT_TRUE(g_main_context_iteration(ctx, FALSE));
    g_main_context_unref(ctx);
}

// post_and_wait: on the loop's thread and back, at once on the owner, and a
// bounded wait when nothing iterates the context.
TEST(MainContextPost, PostAndWaitRunsOnTheLoopOrAtOnceOnItsOwner) {
    GMainContext* ctx = g_main_context_new();
    std::atomic<bool> stop{false};
    std::thread::id loop_id;
    std::thread loop([&] {
        g_main_context_push_thread_default(ctx);
        while (!stop) g_main_context_iteration(ctx, TRUE);
        g_main_context_pop_thread_default(ctx);
    });
    loop_id = loop.get_id();
    std::thread::id ran_on;
    EXPECT_TRUE(post_and_wait(
        ctx, [&] { ran_on = std::this_thread::get_id(); }, 10s));
    EXPECT_EQ(ran_on, loop_id);
    EXPECT_TRUE(post_and_wait(
        ctx, [] { throw std::runtime_error("from the task"); }, 10s));
    stop = true;
    g_main_context_wakeup(ctx);
    loop.join();

    // The owner runs it itself; queued, it would wait for its own iteration.
    ASSERT_TRUE(g_main_context_acquire(ctx));
    ran_on = {};
    EXPECT_TRUE(post_and_wait(
        ctx, [&] { ran_on = std::this_thread::get_id(); }, 10s));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    g_main_context_release(ctx);

    // Nobody iterates: the wait ends at the limit, and the task stays queued.
    bool ran = false;
    EXPECT_FALSE(post_and_wait(
        ctx, [&] { ran = true; }, 20ms));
    EXPECT_FALSE(ran);
    while (g_main_context_iteration(ctx, FALSE)) {}
    EXPECT_TRUE(ran);
    g_main_context_unref(ctx);
}

TEST(GtkLoopClipboard, ReportsALoopThatNeverRanTheCopy) {
    auto cb = make_gtk_clipboard([](std::function<void()>) {});
    EXPECT_EQ(cb->set_text("x").error(), "failed to copy to clipboard: the GTK main loop did not answer");
    EXPECT_EQ(make_gtk_clipboard(nullptr)->set_text("x").error(), "clipboard unavailable: no GTK thread");
}

}  // namespace
}  // namespace tavrin
