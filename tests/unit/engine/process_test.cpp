#include "engine/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "core/sys_error.h"
#include "support/temp_dir.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using Kind = CaptureOutcome::Kind;

Result<CaptureOutcome> sh(const std::string& command, std::chrono::milliseconds limit = 5000ms,
                  std::size_t max_output = std::size_t{64} << 20) {
    CaptureRequest req;
    req.program = "sh";
    req.args = {"-c", command};
    req.time_limit = limit;
    req.max_output = max_output;
    return run_captured(req);
}

// A process that is gone or only a zombie no longer runs.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(RunCaptured, ExitStatusOutputsAndStreams) {
    struct Case {
        const char* command;
        Kind kind;
        int code;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"printf '  a\\nb\\n'", Kind::Exited, 0, "  a\nb\n", ""},
        {"echo oops >&2; exit 1", Kind::Exited, 1, "", "oops\n"},
        {"exit 255", Kind::Exited, 255, "", ""},
        {"kill -9 $$", Kind::Signaled, 9, "", ""},
        {"cat; echo done", Kind::Exited, 0, "done\n", ""},  // stdin is /dev/null
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto r = sh(c.command);
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(r->code, c.code);
        EXPECT_EQ(r->out, c.out);
        EXPECT_EQ(r->err_text, c.err);
    }
}

TEST(RunCaptured, StartFailuresCarryTheSystemError) {
    CaptureRequest missing;
    missing.program = "tavrin-no-such-program";
    auto r = run_captured(missing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error_errno(), ENOENT);
    EXPECT_EQ(r.error(), "failed to run command: " + sys_error_text(ENOENT));

    CaptureRequest bad_dir;
    bad_dir.program = "true";
    bad_dir.cwd = "/tmp/tavrin-no-such-dir/x";
    r = run_captured(bad_dir);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error_errno(), ENOENT);

    CaptureRequest nul;
    nul.program = "sh";
    nul.args = {"-c", std::string("echo a\0b", 8)};
    auto with_nul = run_captured(nul);
    ASSERT_FALSE(with_nul.ok());
    EXPECT_EQ(with_nul.error_errno(), EINVAL);
}

TEST(RunCaptured, TimeLimitKillsTheWholeGroup) {
    testing::TempDir dir("tavrin-proc");
    std::string pidfile = dir / "pid";
    auto start = std::chrono::steady_clock::now();
    // dash forks for `sleep`: killing only sh would leave it running.
    auto r = sh("sleep 30 & echo $! > " + pidfile + "; wait", 300ms);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r->kind, Kind::TimedOut);
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(r->out.empty());

    std::ifstream in(pidfile);
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid);
    for (int i = 0; i < 100 && running(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(running(pid));
}

// Once the app is ending, a step that starts its process after the running
// groups were killed has its group killed at once: it must not outlive the app.
// In a child process: the ending is for good.
TEST(KillRunningGroupsDeathTest, AGroupStartedAfterwardsEndsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            kill_running_groups();
            auto r = sh("sleep 20; echo late", 60s);
            std::_Exit(r && r->kind == Kind::Signaled && r->code == SIGKILL && r->out.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RunCaptured, BackgroundJobHoldingThePipesEndsAtTheLimit) {
    auto start = std::chrono::steady_clock::now();
    auto r = sh("sleep 30 & echo started", 400ms);
    EXPECT_EQ(r->kind, Kind::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

    // A job that lets go of the pipes does not hold the step; it outlives the
    // step, so the test ends it.
    start = std::chrono::steady_clock::now();
    r = sh("sleep 30 >/dev/null 2>&1 & echo $!", 5000ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ASSERT_EQ(r->kind, Kind::Exited);
    const pid_t job = static_cast<pid_t>(std::atoi(r->out.c_str()));
    ASSERT_GT(job, 0) << r->out;
    EXPECT_EQ(r->out, std::to_string(job) + "\n");
    EXPECT_TRUE(running(job));
    ::kill(job, SIGKILL);
}

TEST(RunCaptured, OutputIsReadWhileRunningAndCapped) {
    // Far beyond a pipe's capacity: would deadlock if read only at the end.
    auto r = sh("head -c 3000000 /dev/zero; head -c 200000 /dev/zero >&2", 10000ms);
    EXPECT_EQ(r->kind, Kind::Exited);
    EXPECT_EQ(r->out.size(), 3000000u);
    EXPECT_EQ(r->err_text.size(), 200000u);

    r = sh("yes | head -c 50000000", 20000ms, 1 << 20);
    EXPECT_EQ(r->kind, Kind::Exited);
    EXPECT_EQ(r->out.size(), std::size_t{1} << 20);
    EXPECT_EQ(r->out.substr(0, 4), "y\ny\n");

    // An endless writer is capped in memory and ended by the limit.
    r = sh("yes", 500ms, 1 << 20);
    EXPECT_EQ(r->kind, Kind::TimedOut);
}

TEST(RunCaptured, ExtraEnvironmentReplacesInheritedNames) {
    setenv("TAVRIN_TEST_VAR", "inherited", 1);
    CaptureRequest req;
    req.program = "sh";
    req.args = {"-c", "printf %s \"$TAVRIN_TEST_VAR\""};
    req.extra_env = {"TAVRIN_TEST_VAR=added"};
    auto r = run_captured(req);
    unsetenv("TAVRIN_TEST_VAR");
    EXPECT_EQ(r->out, "added");
}

TEST(RunAndWait, ReportsStartAndStatus) {
    auto ok = run_and_wait("true", {});
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE(*ok);
    auto bad = run_and_wait("false", {});
    ASSERT_TRUE(bad.ok());
    EXPECT_FALSE(*bad);
    auto missing = run_and_wait("tavrin-no-such-program", {"x"});
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.error_errno(), ENOENT);
}

}  // namespace
}  // namespace tavrin
