/*
 * Starts child programs with posix_spawnp. run_captured runs one in its own process group with
 * stdin from /dev/null, collects stdout and stderr through non-blocking pipes up to a size cap
 * while polling for exit, and kills the whole group on time-out or failure. Each running group is
 * recorded in a fixed array of atomic slots, which kill_running_groups reads to kill them all when
 * the process ends. run_and_wait spawns with inherited streams and reports whether the program
 * exited with 0.
 */
#include "engine/process.h"

#include <atomic>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/sys_error.h"

// The parent's environment, copied into each child's.
extern char** environ;

namespace tavrin {
namespace {

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

class FileActions {
public:
    // ok_ records whether init succeeded so the destructor destroys only an initialised object.
    FileActions() { ok_ = posix_spawn_file_actions_init(&fa_) == 0; }
    ~FileActions() {
        if (ok_) posix_spawn_file_actions_destroy(&fa_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &fa_; }

private:
    posix_spawn_file_actions_t fa_{};
    bool ok_ = false;
};

class SpawnAttr {
public:
    // A clean child: empty signal mask, every signal at its default (SIGPIPE
    // is ignored in this program), optionally a process group of its own.
    explicit SpawnAttr(bool own_group) {
        // On failure ok_ stays false and callers report ENOMEM.
        if (posix_spawnattr_init(&attr_) != 0) return;
        ok_ = true;
        sigset_t mask;
        sigemptyset(&mask);
        sigset_t def;
        sigfillset(&def);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (own_group) {
            flags |= POSIX_SPAWN_SETPGROUP;
            // Group 0 makes the child's pid its group id, so kill(-pid) reaches it and everything
            // it starts.
            posix_spawnattr_setpgroup(&attr_, 0);
        }
        posix_spawnattr_setsigmask(&attr_, &mask);
        posix_spawnattr_setsigdefault(&attr_, &def);
        posix_spawnattr_setflags(&attr_, flags);
    }
    ~SpawnAttr() {
        if (ok_) posix_spawnattr_destroy(&attr_);
    }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

// The pointers borrow from program and args, which must outlive every use of the vector;
// posix_spawn needs a null-terminated array.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Setting fd to -1 marks it closed, so a second call does nothing and streams can test fd < 0.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Reaps the child, retrying on signals: its wait status.
Result<int> reap(pid_t pid) {
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return fail("waitpid failed", errno);
    }
}

// One pipe being read: fd becomes -1 at end of file; sink and cut point into the outcome.
struct Stream {
    int fd = -1;
    std::string* sink = nullptr;
    bool* cut = nullptr;
};

}  // namespace

namespace {

// Process groups of the run_captured calls in progress, readable from a signal handler.
constexpr int kGroupSlots = 64;
// 0 marks a free slot; lock-free atomics keep the slots readable from a signal handler.
std::atomic<pid_t> g_groups[kGroupSlots];
// Set once the process is about to end: groups started from then on go at once.
std::atomic<bool> g_ending{false};

struct TrackedGroup {
    explicit TrackedGroup(pid_t pid) {
        for (auto& slot : g_groups) {
            pid_t none = 0;
            // Compare-and-swap from 0 claims a free slot, so two calls never share one. When every
            // slot is taken, slot_ stays null and the group is not recorded.
            if (slot.compare_exchange_strong(none, pid)) {
                slot_ = &slot;
                return;
            }
        }
    }
    ~TrackedGroup() {
        if (slot_) slot_->store(0);
    }
    TrackedGroup(const TrackedGroup&) = delete;
    TrackedGroup& operator=(const TrackedGroup&) = delete;
    std::atomic<pid_t>* slot_ = nullptr;
};

}  // namespace

void kill_running_groups() noexcept {
    // Set before the slots are read, as a starting call takes its slot before
    // it reads this: one of the two sees the other.
    g_ending.store(true);
    for (auto& slot : g_groups) {
        const pid_t pid = slot.load();
        if (pid > 0) ::kill(-pid, SIGKILL);
    }
}

Result<CaptureOutcome> run_captured(const CaptureRequest& request) {
    CaptureOutcome outcome;
    auto spawn_failed = [](int err) -> Result<CaptureOutcome> {
        return fail("failed to run command: " + sys_error_text(err), err);
    };

    // A NUL would silently cut the text handed to the system.
    bool nul = has_nul(request.program) || has_nul(request.cwd);
    for (const auto& a : request.args) nul = nul || has_nul(a);
    for (const auto& e : request.extra_env) nul = nul || has_nul(e);
    if (nul) return spawn_failed(EINVAL);

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe ends out of other children; dup2 in the child gives fds 1 and 2
    // without that flag.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return spawn_failed(errno);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        int e = errno;
        close_fd(out_pipe[0]);
        close_fd(out_pipe[1]);
        return spawn_failed(e);
    }
    auto close_all = [&] {
        close_fd(out_pipe[0]);
        close_fd(out_pipe[1]);
        close_fd(err_pipe[0]);
        close_fd(err_pipe[1]);
    };

    FileActions fa;
    SpawnAttr attr(true);
    if (!fa.ok() || !attr.ok()) {
        close_all();
        return spawn_failed(ENOMEM);
    }
    // stdin from /dev/null, stdout and stderr to the pipes, and every descriptor from 3 up closed
    // in the child.
    int rc = posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(fa.get(), out_pipe[1], 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(fa.get(), err_pipe[1], 2);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);
    if (rc == 0 && !request.cwd.empty())
        rc = posix_spawn_file_actions_addchdir_np(fa.get(), request.cwd.c_str());
    if (rc != 0) {
        close_all();
        return spawn_failed(rc);
    }

    std::vector<char*> argv = make_argv(request.program, request.args);
    std::vector<char*> envp;
    // An added variable replaces one of the same name from the environment.
    auto replaced = [&](const char* entry) {
        for (const auto& extra : request.extra_env) {
            std::size_t eq = extra.find('=');
            if (eq != std::string::npos && std::strncmp(entry, extra.c_str(), eq + 1) == 0) return true;
        }
        return false;
    };
    for (char** e = environ; e && *e; ++e) {
        if (!replaced(*e)) envp.push_back(*e);
    }
    for (const auto& e : request.extra_env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    rc = posix_spawnp(&pid, request.program.c_str(), fa.get(), attr.get(), argv.data(), envp.data());
    // The parent drops its write ends so reads see end of file once the child and its descendants
    // close theirs.
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (rc != 0) {
        close_all();
        return spawn_failed(rc);
    }
    const TrackedGroup tracked(pid);
    if (g_ending.load()) ::kill(-pid, SIGKILL);
    for (int fd : {out_pipe[0], err_pipe[0]}) {
        // Non-blocking reads let the drain loop stop on EAGAIN instead of waiting.
        int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }

    Stream streams[2] = {{out_pipe[0], &outcome.out, &outcome.out_cut},
                         {err_pipe[0], &outcome.err_text, &outcome.err_cut}};
    out_pipe[0] = err_pipe[0] = -1;  // owned by `streams` now
    auto close_streams = [&] {
        for (auto& s : streams) close_fd(s.fd);
    };
    // Ends everything the command started (dash forks even for one command)
    // and reaps the shell if it has not been reaped yet.
    bool reaped = false;
    int status = 0;
    auto kill_group = [&] {
        ::kill(-pid, SIGKILL);
        if (!reaped) {
            (void)reap(pid);  // the group is being ended: how the shell went no longer matters
            reaped = true;
        }
        close_streams();
    };

    const auto start = std::chrono::steady_clock::now();
    std::vector<char> buf(64 * 1024);
    // Ends only when the child is reaped and both pipes reached end of file, so a descendant
    // holding a pipe keeps the loop going until the time limit.
    for (;;) {
        if (!reaped) {
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                reaped = true;
            } else if (r < 0 && errno != EINTR) {
                int e = errno;
                kill_group();
                return fail("failed to wait on command: " + sys_error_text(e), e);
            }
        }
        if (reaped && streams[0].fd < 0 && streams[1].fd < 0) break;

        auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed >= request.time_limit) {
            kill_group();
            // What a killed run wrote is not its output.
            outcome.kind = CaptureOutcome::Kind::TimedOut;
            outcome.out.clear();
            outcome.err_text.clear();
            return outcome;
        }
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(request.time_limit - elapsed);
        // Polls for at most the remaining time plus 1 ms, and never less than 1 ms, so truncation
        // to milliseconds cannot wake just before the deadline and spin. Example: 0 ms remaining
        // waits 1 ms.
        auto wait = std::max<std::chrono::milliseconds>(
            std::chrono::milliseconds(1), std::min(request.poll_interval, remaining + std::chrono::milliseconds(1)));

        pollfd fds[2];
        int nfds = 0;
        for (auto& s : streams) {
            if (s.fd >= 0) fds[nfds++] = pollfd{s.fd, POLLIN, 0};
        }
        // Both pipes closed but the child not yet reaped: sleep, then check again.
        if (nfds == 0) {
            std::this_thread::sleep_for(wait);
            continue;
        }
        int pr = ::poll(fds, static_cast<nfds_t>(nfds), static_cast<int>(wait.count()));
        if (pr < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            kill_group();
            return fail("failed to read command output: " + sys_error_text(e), e);
        }
        if (pr == 0) continue;
        for (auto& s : streams) {
            if (s.fd < 0) continue;
            // Drain what is there now; the next poll waits for more.
            for (;;) {
                ssize_t n = ::read(s.fd, buf.data(), buf.size());
                if (n > 0) {
                    // Example: max_output 100, 90 held, 20 read: room is 10, cut is set, 10 bytes
                    // kept; later reads still drain the pipe but append nothing.
                    std::size_t room = request.max_output - std::min(request.max_output, s.sink->size());
                    if (static_cast<std::size_t>(n) > room) *s.cut = true;
                    s.sink->append(buf.data(), std::min(room, static_cast<std::size_t>(n)));
                    continue;
                }
                if (n == 0) {
                    close_fd(s.fd);
                    break;
                }
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                int e = errno;
                kill_group();
                return fail("failed to read command output: " + sys_error_text(e), e);
            }
        }
    }

    // A reaped child either exited or was killed by a signal; the code is the exit status or the
    // signal number.
    if (WIFEXITED(status)) {
        outcome.kind = CaptureOutcome::Kind::Exited;
        outcome.code = WEXITSTATUS(status);
    } else {
        outcome.kind = CaptureOutcome::Kind::Signaled;
        outcome.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return outcome;
}

// No group of its own and the parent's streams and environment; true only for exit status 0, false
// for other codes or a signal.
Result<bool> run_and_wait(const std::string& program, const std::vector<std::string>& args) {
    auto failed = [](int err) -> Result<bool> { return fail(sys_error_text(err), err); };
    bool nul = has_nul(program);
    for (const auto& a : args) nul = nul || has_nul(a);
    if (nul) return failed(EINVAL);
    FileActions fa;
    SpawnAttr attr(false);
    if (!fa.ok() || !attr.ok()) return failed(ENOMEM);
    int rc = posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);
    if (rc != 0) return failed(rc);
    std::vector<char*> argv = make_argv(program, args);
    pid_t pid = -1;
    rc = posix_spawnp(&pid, program.c_str(), fa.get(), attr.get(), argv.data(), environ);
    if (rc != 0) return failed(rc);
    auto status = reap(pid);
    if (!status) return failed(status.error_errno());
    return WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace tavrin
