// Makes a file or folder refuse to be written by this process until the guard
// goes: immutable where the file system and the process's rights allow it
// (root too is refused then, with EPERM), else read-only by its mode bits
// (EACCES, but only for a user other than root). Whether it worked is checked
// by trying, so a machine that allows neither says so instead of passing.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavrin::testing {

class Unwritable {
public:
    explicit Unwritable(std::string path) : path_(std::move(path)) {
        struct stat st;
        if (::stat(path_.c_str(), &st) != 0) {
            why_not_ = "cannot see " + path_;
            return;
        }
        folder_ = S_ISDIR(st.st_mode);
        mode_ = st.st_mode & 07777;
        if (set_immutable(true)) {
            immutable_ = true;
            refusal_ = EPERM;
        } else if (::geteuid() != 0 && ::chmod(path_.c_str(), folder_ ? 0555 : 0444) == 0) {
            chmodded_ = true;
            refusal_ = EACCES;
        }
        if (!immutable_ && !chmodded_) {
            why_not_ = "cannot make " + path_ + " immutable here (file system or rights), and root writes any mode";
        } else if (const int err = write_errno(); err != refusal_) {
            why_not_ = path_ + " still opens for writing (" + std::to_string(err) + ")";
            undo();
        }
    }
    ~Unwritable() { undo(); }
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;

    explicit operator bool() const { return why_not_.empty(); }
    const std::string& why_not() const { return why_not_; }
    // The errno a write gets: EPERM when immutable, EACCES by mode.
    int refusal() const { return refusal_; }

private:
    bool set_immutable(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    // What opening the file for writing, or creating a file in the folder, gives.
    int write_errno() const {
        const std::string target = folder_ ? path_ + "/.probe" : path_;
        const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) return errno;
        ::close(fd);
        if (folder_) ::unlink(target.c_str());
        return 0;
    }

    void undo() {
        if (immutable_) (void)set_immutable(false);
        if (chmodded_) (void)::chmod(path_.c_str(), mode_);
        immutable_ = chmodded_ = false;
    }

    std::string path_;
    std::string why_not_;
    bool folder_ = false, immutable_ = false, chmodded_ = false;
    mode_t mode_ = 0;
    int refusal_ = 0;
};

}  // namespace tavrin::testing
