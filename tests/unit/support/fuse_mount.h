// A real FUSE mount for tests: a FUSE server run in the foreground as a child
// that ends with the test process, unmounted when the guard goes (lazily, so
// a file still open there never leaves it hanging). Where the machine has no
// FUSE, not the server (scripts/setup --tests installs it) or no right to
// mount, mounted() is false and why_not() says so.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tavrin::testing {

class FuseMount {
public:
    // Runs `args` (the program first) and waits until `mount_point` is
    // mounted. With `quiet` the server's output goes nowhere (a debug switch
    // that keeps it in the foreground is noisy).
    FuseMount(std::vector<std::string> args, const std::string& mount_point, bool quiet = false)
        : mount_point_(mount_point), program_(args.at(0)) {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_not_ = "no usable /dev/fuse here";
            return;
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Ends with the test process, which unmounts it that way too.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
            if (quiet) {
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        if (pid_ < 0) {
            why_not_ = std::string("fork: ") + std::strerror(errno);
            return;
        }
        wait_for_mount();
    }
    ~FuseMount() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);  // the server unmounts as it ends
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        }
        if (pidfd_ >= 0) ::close(pidfd_);
        if (listed()) (void)::umount2(mount_point_.c_str(), MNT_DETACH);
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }

private:
    // Whether the mount table lists the mount point.
    bool listed() const {
        std::ifstream in("/proc/self/mountinfo");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string id, parent_id, dev, root, point;
            if (fields >> id >> parent_id >> dev >> root >> point && point == mount_point_) return true;
        }
        return false;
    }

    // The mount table signals each change; the child's pidfd its end.
    void wait_for_mount() {
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        const int table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        for (;;) {
            if (listed()) {
                mounted_ = true;
                break;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                why_not_ = code == 127 ? program_ + " is not installed (scripts/setup --tests installs it)"
                                       : program_ + " could not mount here (exit status " + std::to_string(code) + ")";
                break;
            }
            pollfd fds[2] = {{table, POLLPRI, 0}, {pidfd_, POLLIN, 0}};
            if (::poll(fds, pidfd_ >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
                why_not_ = std::string("poll: ") + std::strerror(errno);
                break;
            }
        }
        if (table >= 0) ::close(table);
    }

    std::string mount_point_;
    std::string program_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool mounted_ = false;
    std::string why_not_;
};

}  // namespace tavrin::testing
