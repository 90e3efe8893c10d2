#include "core/fs.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <stdio.h>  // renameat2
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

// A fresh hidden name in the folder `dir` (empty, or ending with "/"), short
// so that it fits beside a long file name.
std::string temporary_name(const std::string& dir) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return dir + ".tavrin-" + std::to_string(rng() % 1000000000) + ".tmp";
}

// Whether the file open as `fd` is the one `stamp` and `bytes` describe: the
// same file with the same stamp before and after its bytes are compared, and
// those bytes (a rewrite within the clock's grain keeps the stamp).
bool holds(int fd, const FileStamp& stamp, std::string_view bytes) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || stamp_of(st) != stamp || static_cast<std::uint64_t>(st.st_size) != bytes.size())
        return false;
    char buf[65536];
    std::size_t done = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        const auto got = static_cast<std::size_t>(n);
        if (got > bytes.size() - done || bytes.compare(done, got, std::string_view(buf, got)) != 0) return false;
        done += got;
    }
    return done == bytes.size() && ::fstat(fd, &st) == 0 && stamp_of(st) == stamp;
}

bool path_holds(const std::string& path, const FileStamp& stamp, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool same = holds(fd, stamp, bytes);
    ::close(fd);
    return same;
}

// Whether `path` names the file that `stamp` was taken of (without following a link).
bool names_file(const std::string& path, const FileStamp& stamp) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && st.st_dev == stamp.dev && st.st_ino == stamp.ino;
}

int exchange_files(const std::string& a, const std::string& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

// The path holds `ours` (tmp the file that came off it, which is not the one
// seen): the old file goes back. Had a newer file replaced ours meanwhile, the
// exchange brings that one out instead: it is put back in its turn, and the old
// file, which it replaced, goes.
void put_back(const std::string& path, const std::string& tmp, const FileStamp& ours) {
    if (exchange_files(tmp, path) != 0) {
        // Ours is gone from the path (removed meanwhile): the old file goes back
        // only where nothing has appeared since.
        if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0 && errno == EEXIST)
            ::unlink(tmp.c_str());
        return;
    }
    if (names_file(tmp, ours) || exchange_files(tmp, path) == 0) ::unlink(tmp.c_str());
}

// `when` null: an ordinary replacing rename. Otherwise `placed` gets the file's
// stamp, and stays empty when `when` kept the path as it was.
int write_file_atomic_errno(const std::string& path, std::string_view data, mode_t mode, bool exact_mode,
                            const PlaceIf* when = nullptr, std::optional<FileStamp>* placed = nullptr) {
    if (path.find('\0') != std::string::npos) return EINVAL;
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) return EISDIR;
    const FileStamp* seen = when && when->seen() ? &*when->seen() : nullptr;

    // An existing file keeps its permission bits; a new one gets `mode`, reduced
    // by the umask through open() itself (reading the umask would race).
    bool set_mode = exact_mode;
    mode_t final_mode = mode;
    struct stat st;
    if (!exact_mode && ::stat(path.c_str(), &st) == 0) {
        set_mode = true;
        final_mode = st.st_mode & 07777;
    }
    mode_t create_mode = set_mode ? 0600 : mode;

    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = temporary_name(dir);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
        // A folder that is gone holds no file seen in it.
        if (fd < 0 && errno == ENOENT && seen) return 0;
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    int err = write_all_errno(fd, data);
    if (err == 0 && set_mode && ::fchmod(fd, final_mode) != 0) err = errno;
    // Renaming over a file makes ext4 start writing the new data out first, so
    // that a crash soon after leaves the old file or the new one, never an empty
    // one; an exchange does not, so the write-out is started here.
    if (err == 0 && seen) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    std::optional<FileStamp> written;
    if (err == 0 && when) {
        if (::fstat(fd, &st) == 0)
            written = stamp_of(st);  // a rename keeps the file and its times
        else
            err = errno;
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    bool keep_path = false, exchanged = false;
    if (err == 0 && seen) {
        err = exchange_files(tmp, path);
        if (err == 0) {
            exchanged = true;
            // `tmp` now names what the path held at the exchange.
            if (!path_holds(tmp, *seen, when->seen_bytes())) {
                put_back(path, tmp, *written);
                return 0;
            }
        } else if (err == ENOENT) {
            keep_path = true;  // nothing at the path: not the file seen
            err = 0;
        } else if (err == EINVAL || err == ENOSYS) {
            // A file system that cannot exchange: look just before the rename.
            err = 0;
            if (!path_holds(path, *seen, when->seen_bytes()))
                keep_path = true;
            else if (::rename(tmp.c_str(), path.c_str()) != 0)
                err = errno;
        }
    } else if (err == 0 && when) {
        if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
            err = errno;
            if (err == EEXIST) {
                keep_path = true;
                err = 0;
            } else if (err == EINVAL || err == ENOSYS) {
                // A file system that cannot refuse a name in the rename: look first.
                err = 0;
                if (::lstat(path.c_str(), &st) == 0)
                    keep_path = true;
                else if (::rename(tmp.c_str(), path.c_str()) != 0)
                    err = errno;
            }
        }
    } else if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
    }
    // After an exchange `tmp` names the old file, which goes too.
    if (err != 0 || keep_path || exchanged) ::unlink(tmp.c_str());
    if (err == 0 && !keep_path && placed) *placed = written;
    return err;
}

}  // namespace

Status write_all(int fd, std::string_view data) { return errno_status(write_all_errno(fd, data)); }

Status make_dirs(const std::string& path, mode_t mode) { return errno_status(make_dirs_errno(path, mode)); }

Status write_file(const std::string& path, std::string_view data, mode_t mode) {
    return errno_status(write_file_errno(path, data, mode));
}

Status write_file_atomic(const std::string& path, std::string_view data, mode_t mode, bool exact_mode) {
    return errno_status(write_file_atomic_errno(path, data, mode, exact_mode));
}

Result<Removal> remove_file_if_unchanged(const std::string& path, const FileStamp& stamp, std::string_view bytes) {
    if (path.find('\0') != std::string::npos) return errno_failure(EINVAL);
    std::size_t slash = path.rfind('/');
    const std::string tmp = temporary_name(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, tmp.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err == ENOENT) return Removal::gone;
        if (err != EINVAL && err != ENOSYS) return errno_failure(err);
        // A file system that cannot refuse a name in the rename: look just before the removal.
        if (!path_holds(path, stamp, bytes)) return Removal::changed;
        if (::unlink(path.c_str()) == 0) return Removal::removed;
        return errno == ENOENT ? Result<Removal>(Removal::gone) : errno_failure(errno);
    }
    if (path_holds(tmp, stamp, bytes)) {
        if (::unlink(tmp.c_str()) == 0) return Removal::removed;
        const int err = errno;
        (void)::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        return errno_failure(err);
    }
    // Another program's file: back to its name, unless a newer one is there now.
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0 && errno == EEXIST)
        ::unlink(tmp.c_str());
    return Removal::changed;
}

Result<std::optional<FileStamp>> write_file_atomic_if(const std::string& path, std::string_view data, mode_t mode,
                                                      const PlaceIf& when) {
    std::optional<FileStamp> placed;
    if (int err = write_file_atomic_errno(path, data, mode, false, &when, &placed); err != 0) return errno_failure(err);
    return placed;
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
