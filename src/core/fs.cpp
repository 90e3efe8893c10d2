#include "core/fs.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/sys_error.h"
#include "core/utf8.h"

namespace tavrin {

namespace {

Error errno_failure(int err) { return fail(sys_error_text(err), err); }

// An errno value (0: none) as a Status.
Status errno_status(int err) {
    if (err != 0) return errno_failure(err);
    return {};
}

}  // namespace

Result<std::string> read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_failure(errno);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return errno_failure(err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

FileStamp stamp_of(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

Result<std::string> read_regular_file_at(int dir_fd, const char* name, std::uint64_t max_size,
                                         std::optional<FileStamp>* stamp) {
    int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail("open", errno);
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (static_cast<std::uint64_t>(st.st_size) > max_size)
        err = EFBIG;
    if (err != 0) {
        ::close(fd);
        return fail("open", err);
    }
    // One byte more than the size, so that the end shows in the first read.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            if (used > max_size) {
                err = EFBIG;  // grown past the limit while read
                break;
            }
            text.resize(std::min<std::uint64_t>(max_size + 1, used * 2));
        }
        ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (err == 0 && stamp) {
        // Written to while read: what was read need not be what the file holds.
        struct stat after;
        const FileStamp before = stamp_of(st);
        if (::fstat(fd, &after) == 0 && stamp_of(after) == before && static_cast<std::uint64_t>(before.size) == used)
            *stamp = before;
        else
            stamp->reset();
    }
    ::close(fd);
    if (err != 0) return fail("read", err);
    text.resize(used);
    return text;
}

namespace {

int make_dirs_errno(const std::string& path, mode_t mode) {
    if (path.empty()) return ENOENT;
    if (path.find('\0') != std::string::npos) return EINVAL;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : EEXIST;
    // Create each missing prefix in turn.
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        std::string prefix = path.substr(0, pos);
        if (prefix.empty() || prefix == "/") continue;
        if (::mkdir(prefix.c_str(), mode) != 0) {
            int e = errno;
            // An existing non-folder prefix makes the next mkdir fail with ENOTDIR;
            // as the last component it is EEXIST.
            if (e == EEXIST && (pos != std::string::npos ||
                                (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode))))
                continue;
            return e;
        }
    }
    return 0;
}

int write_all_errno(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int write_file_errno(const std::string& path, std::string_view data, mode_t mode) {
    if (path.find('\0') != std::string::npos) return EINVAL;
    // Opened without blocking and checked before anything is written: a FIFO or
    // a device at the path must not hold the caller (a FIFO without a reader
    // fails the open with ENXIO, one with a reader is refused like a device).
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
    } else if (::ftruncate(fd, 0) != 0) {
        err = errno;
    } else {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) err = errno;
    }
    if (err != 0) {
        ::close(fd);
        return err;
    }
    err = write_all_errno(fd, data);
    if (::close(fd) != 0 && err == 0) err = errno;
    return err;
}

}  // namespace

Status write_all(int fd, std::string_view data) { return errno_status(write_all_errno(fd, data)); }

bool is_folder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status make_dirs(const std::string& path, mode_t mode) { return errno_status(make_dirs_errno(path, mode)); }

Status write_file(const std::string& path, std::string_view data, mode_t mode) {
    return errno_status(write_file_errno(path, data, mode));
}

std::string display_path(std::string_view path) { return lossy_utf8(path); }

}  // namespace tavrin

namespace tavrin {

std::string join_path(std::string_view base, std::string_view name) {
    std::string out(base);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace tavrin
