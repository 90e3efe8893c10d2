// An exFAT file system for tests: a 16 MiB image file made with mkfs.exfat
// (exfatprogs), attached to a loop device and mounted through exfat-fuse at
// `mount_point` (see support/fuse_mount.h); all of it goes with the guard.
// Where a tool, a loop device or the right to mount is missing, mounted() is
// false and why_not() says so.
#pragma once

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fuse_mount.h"

namespace tavrin::testing {

class ExfatMount {
public:
    ExfatMount(const std::string& image, const std::string& mount_point) {
        if (!make_image(image) || !attach(image)) return;
        fuse_ = std::make_unique<FuseMount>(
            std::vector<std::string>{"mount.exfat-fuse", "-d", "/dev/loop" + std::to_string(loop_number_), mount_point},
            mount_point, true);
        if (!fuse_->mounted()) why_not_ = fuse_->why_not();
    }
    ~ExfatMount() {
        fuse_.reset();
        if (loop_ >= 0) ::close(loop_);  // detaches it: the last user is gone
    }
    ExfatMount(const ExfatMount&) = delete;
    ExfatMount& operator=(const ExfatMount&) = delete;

    bool mounted() const { return fuse_ && fuse_->mounted(); }
    const std::string& why_not() const { return why_not_; }

private:
    bool make_image(const std::string& image) {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool sized = fd >= 0 && ::ftruncate(fd, 16 << 20) == 0;
        if (fd >= 0) ::close(fd);
        if (!sized) {
            why_not_ = "cannot make the image: " + std::string(std::strerror(errno));
            return false;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("mkfs.exfat", "mkfs.exfat", image.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
        why_not_ = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 127
                       ? "mkfs.exfat is not installed (scripts/setup --tests installs exfatprogs)"
                       : "mkfs.exfat failed";
        return false;
    }

    // A free loop device holding the image, cleared once it is closed and
    // unmounted.
    bool attach(const std::string& image) {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        int err = control < 0 || file < 0 ? errno : EBUSY;
        for (int attempt = 0; control >= 0 && file >= 0 && err == EBUSY && attempt < 8; ++attempt) {
            loop_number_ = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (loop_number_ < 0) {
                err = errno;
                break;
            }
            loop_ = ::open(("/dev/loop" + std::to_string(loop_number_)).c_str(), O_RDWR | O_CLOEXEC);
            if (loop_ < 0) {
                err = errno;
                break;
            }
            if (::ioctl(loop_, LOOP_SET_FD, file) == 0) {
                loop_info64 info{};
                info.lo_flags = LO_FLAGS_AUTOCLEAR;
                err = ::ioctl(loop_, LOOP_SET_STATUS64, &info) == 0 ? 0 : errno;
                if (err != 0) (void)::ioctl(loop_, LOOP_CLR_FD, 0);
                break;
            }
            err = errno;  // taken meanwhile by another process: the next free one
            ::close(loop_);
            loop_ = -1;
        }
        if (file >= 0) ::close(file);
        if (control >= 0) ::close(control);
        if (err == 0) return true;
        if (loop_ >= 0) ::close(loop_);
        loop_ = -1;
        why_not_ = "no loop device here: " + std::string(std::strerror(err));
        return false;
    }

    int loop_ = -1;
    int loop_number_ = -1;
    std::unique_ptr<FuseMount> fuse_;
    std::string why_not_;
};

}  // namespace tavrin::testing
