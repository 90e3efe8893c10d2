// Plain files: whole-file reads and writes, mkdir -p and an owned descriptor,
// failing with the errno and its system text (never throwing). The writes a
// save guards against other programs are vault/guarded_file.h's.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

#include "core/result.h"

namespace tavrin {

// A descriptor, closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Reads a whole file.
Result<std::string> read_file(const std::string& path);

// Which file a path held and how it was when looked at: the same stamp later
// means nobody replaced, rewrote or truncated it since (to the clock's grain).
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::time_t mtime_sec = 0;
    long mtime_nsec = 0;

    bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const struct stat& st);

// Reads the regular file `name` of the folder open as `dir_fd` (AT_FDCWD: the
// current folder), sized once from its fstat. Never blocks on a FIFO; fails
// with EINVAL for anything but a regular file and with EFBIG for a file of
// more than `max_size` bytes, also one that grows past it while read. With
// `stamp`, gives the file's stamp, or nullopt when it changed while read.
Result<std::string> read_regular_file_at(int dir_fd, const char* name, std::uint64_t max_size,
                                         std::optional<FileStamp>* stamp = nullptr);

// Whether `path` is a folder (or a link to one).
bool is_folder(const std::string& path);

// Creates the folder and all missing parents with `mode` (reduced by the umask).
// Fails with the errno of the first failure. An existing folder is fine; an
// existing non-folder is EEXIST.
Status make_dirs(const std::string& path, mode_t mode = 0777);

// Writes all of `data` to `fd`, going on after interrupted and partial writes.
Status write_all(int fd, std::string_view data);

// Writes the file whole, in place: created with `mode` (reduced by the umask) when
// missing, truncated when present. Never blocks on a FIFO or device, and
// refuses anything but a regular file with EINVAL.
Status write_file(const std::string& path, std::string_view data, mode_t mode = 0666);

// A path as display text: invalid UTF-8 replaced.
std::string display_path(std::string_view path);

}  // namespace tavrin

namespace tavrin {

// `base` joined with `name` by one "/" (an empty base gives `name`).
std::string join_path(std::string_view base, std::string_view name);

}  // namespace tavrin
