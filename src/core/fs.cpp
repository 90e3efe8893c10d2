#include "core/fs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/dir_entries.h"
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

std::function<void(SaveInstant)>& instant_hook() {
    static std::function<void(SaveInstant)> hook;
    return hook;
}

void at_instant(SaveInstant instant) {
    if (const auto& hook = instant_hook()) hook(instant);
}

std::uint64_t fresh_number() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return rng() % 1000000000;
}

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

// What `name` of the folder `dir` names (a link itself, not its target).
std::optional<FileId> id_at(int dir, const char* name) {
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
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

// Follows a link, as the reading did: a shortcut file that is a link was read,
// and is removed, as the file it points at.
bool holds_at(int dir, const char* name, const FileStamp& stamp, std::string_view bytes) {
    Fd fd(::openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return fd && holds(fd.get(), stamp, bytes);
}

int exchange_at(int dir_a, const char* a, int dir_b, const char* b) {
    return ::renameat2(dir_a, a, dir_b, b, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

// The folder of `path`, opened once, and the name in it.
struct Target {
    std::string dir_path;  // empty, or ending with "/"
    std::string base;
    Fd dir;
};

int open_target(const std::string& path, Target& t) {
    if (path.find('\0') != std::string::npos) return EINVAL;
    // Refused as a call by path would be, though the folder's descriptor could reach it.
    if (path.size() >= PATH_MAX) return ENAMETOOLONG;
    const std::size_t slash = path.rfind('/');
    t.dir_path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    t.base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (t.base.empty()) return EISDIR;
    t.dir = Fd(::open(t.dir_path.empty() ? "." : t.dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return t.dir ? 0 : errno;
}

// Where the folder open as `dir` is now (it may have been renamed since it was
// opened), for a message; `fallback` where that cannot be told.
std::string folder_now(int dir, const std::string& fallback) {
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(dir);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf || buf[0] != '/') return fallback;
    std::string out(buf, static_cast<std::size_t>(n));
    if (out.back() != '/') out += '/';
    return out;
}

// The stem of a kept file: the name without ".tv", and "-kept".
std::string kept_stem(const std::string& base) {
    std::string_view stem = base;
    if (stem.size() > 3 && stem.ends_with(".tv")) stem.remove_suffix(3);
    return std::string(stem) + "-kept";
}

// Keeps the file parked at `parked` visible beside the path: its new path, or
// the parked one where no visible name could be had (the next sweep retries).
std::string keep_visible(const Target& t, const std::string& parked) {
    auto kept = rename_to_visible(t.dir.get(), parked, kept_stem(t.base));
    return folder_now(t.dir.get(), t.dir_path) + (kept ? *kept : parked);
}

// The own file of one write: its hidden name, open, and which file it is.
struct OwnFile {
    std::string name;    // the own name
    std::string parked;  // the parked name of the same number ("" when not made)
    Fd fd;
    FileId id;
};

// Creates the own file, and with `park` also its parked name (a second link).
// `park_failed` tells a file system that cannot link.
int create_own(int dir, mode_t mode, bool park, OwnFile& own, bool& park_failed) {
    park_failed = false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::uint64_t n = fresh_number();
        own.name = hidden_name(n, HiddenKind::own);
        own.fd = Fd(::openat(dir, own.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!own.fd) {
            if (errno == EEXIST) continue;
            return errno;
        }
        if (!park) return 0;
        const std::string parked = hidden_name(n, HiddenKind::parked);
        if (::linkat(dir, own.name.c_str(), dir, parked.c_str(), 0) == 0) {
            own.parked = parked;
            return 0;
        }
        const int err = errno;
        if (err != EEXIST) {
            park_failed = true;
            return 0;
        }
        (void)::unlinkat(dir, own.name.c_str(), 0);
        own.fd = Fd();
    }
    return EEXIST;
}

// The parked name goes first, always: a parked name whose own name is gone
// would count as another program's.
void unlink_own(int dir, const OwnFile& own) {
    at_instant(SaveInstant::unlinking);
    if (!own.parked.empty()) (void)::unlinkat(dir, own.parked.c_str(), 0);
    (void)::unlinkat(dir, own.name.c_str(), 0);
}

// Where another program moved the own file `id`: in `root` or one of its
// first-level folders that begin with no ".", under a name that begins with
// no ".". Gives that folder open and the name.
std::optional<std::pair<Fd, std::string>> find_moved(const std::string& root, FileId id) {
    if (root.empty() || root.find('\0') != std::string::npos) return std::nullopt;
    Fd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) return std::nullopt;
    auto names_in = [](int dir) {
        std::vector<std::string> names;
        (void)visit_dir_entries_at(dir, [&](const dirent& e) {
            if (e.d_name[0] != '.') names.emplace_back(e.d_name);
        });
        return names;
    };
    auto look = [&](int dir) -> std::optional<std::string> {
        for (const auto& name : names_in(dir))
            if (id_at(dir, name.c_str()) == id) return name;
        return std::nullopt;
    };
    if (auto name = look(top.get())) return std::make_pair(std::move(top), *name);
    for (const auto& name : names_in(top.get())) {
        Fd sub(::openat(top.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) continue;
        if (auto found = look(sub.get())) return std::make_pair(std::move(sub), *found);
    }
    return std::nullopt;
}

// What came off the path (`x`, parked under own.parked) is not the file seen:
// it goes where the own file is now, or goes as well where another program
// removed or replaced the own file. Gives where it was kept instead ("": none).
std::string put_back(const Target& t, const OwnFile& own, FileId x, const std::string& follow_root) {
    const int dir = t.dir.get();
    const char* parked = own.parked.c_str();
    for (int round = 0; round < 8; ++round) {
        if (id_at(dir, parked) != x) break;
        if (id_at(dir, t.base.c_str()) == own.id) {
            at_instant(SaveInstant::putting_back);
            if (exchange_at(dir, parked, dir, t.base.c_str()) != 0) continue;
            if (id_at(dir, parked) == own.id) {
                unlink_own(dir, own);
                return {};
            }
            // A newer file took the path after the look: it goes back there.
            if (exchange_at(dir, parked, dir, t.base.c_str()) != 0) break;
            continue;
        }
        struct stat st;
        if (::fstat(own.fd.get(), &st) != 0) break;
        // Only the own name left: the own file was removed or replaced at the
        // path, and so would the old one have been.
        if (st.st_nlink <= 1) {
            unlink_own(dir, own);
            return {};
        }
        auto moved = find_moved(follow_root, own.id);
        if (!moved) break;
        at_instant(SaveInstant::putting_back);
        if (exchange_at(dir, parked, moved->first.get(), moved->second.c_str()) != 0) continue;
        if (id_at(dir, parked) == own.id) {
            unlink_own(dir, own);
            return {};
        }
        (void)exchange_at(dir, parked, moved->first.get(), moved->second.c_str());
        break;
    }
    // No name of its own is safe: a visible one beside the path, and the own
    // file leaves the folder.
    if (id_at(dir, parked) == own.id) {
        unlink_own(dir, own);
        return {};
    }
    std::string kept = keep_visible(t, own.parked);
    (void)::unlinkat(dir, own.name.c_str(), 0);
    return kept;
}

// `when` null: an ordinary replacing rename. Otherwise `out` says what was placed.
int write_file_atomic_errno(const std::string& path, std::string_view data, mode_t mode, bool exact_mode,
                            const PlaceIf* when = nullptr, Placement* out = nullptr) {
    Target t;
    const FileStamp* seen = when && when->seen() ? &*when->seen() : nullptr;
    if (int err = open_target(path, t); err != 0) {
        // A folder that is gone holds no file seen in it.
        return err == ENOENT && seen ? 0 : err;
    }
    const int dir = t.dir.get();
    const char* base = t.base.c_str();

    // An existing file keeps its permission bits; a new one gets `mode`, reduced
    // by the umask through open() itself (reading the umask would race).
    bool set_mode = exact_mode;
    mode_t final_mode = mode;
    struct stat st;
    if (!exact_mode && ::fstatat(dir, base, &st, 0) == 0) {
        set_mode = true;
        final_mode = st.st_mode & 07777;
    }
    OwnFile own;
    bool cannot_link = false;
    if (int err = create_own(dir, set_mode ? 0600 : mode, seen != nullptr, own, cannot_link); err != 0)
        return err == ENOENT && seen ? 0 : err;
    int err = write_all_errno(own.fd.get(), data);
    if (err == 0 && set_mode && ::fchmod(own.fd.get(), final_mode) != 0) err = errno;
    // Renaming over a file makes ext4 start writing the new data out first, so
    // that a crash soon after leaves the old file or the new one, never an empty
    // one; an exchange does not, so the write-out is started here.
    if (err == 0 && seen) (void)::sync_file_range(own.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    // Closing a duplicate reports what closing the file would (a network file
    // system's write-back), while the file stays open to be recognised by.
    if (err == 0) {
        const int dup = ::fcntl(own.fd.get(), F_DUPFD_CLOEXEC, 0);
        if (dup < 0 || ::close(dup) != 0) err = errno;
    }
    std::optional<FileStamp> written;
    if (err == 0) {
        if (::fstat(own.fd.get(), &st) == 0) {
            written = stamp_of(st);  // a rename keeps the file and its times
            own.id = FileId{st.st_dev, st.st_ino};
        } else {
            err = errno;
        }
    }
    if (err != 0) {
        unlink_own(dir, own);
        return err;
    }
    bool placed = false;
    if (seen && !cannot_link) {
        err = exchange_at(dir, own.parked.c_str(), dir, base);
        if (err == 0) {
            at_instant(SaveInstant::exchanged);
            const auto x = id_at(dir, own.parked.c_str());
            if (x && holds_at(dir, own.parked.c_str(), *seen, when->seen_bytes())) {
                unlink_own(dir, own);  // the file seen: the one this write replaces
                placed = true;
            } else if (x) {
                std::string kept = put_back(t, own, *x, when->follow_root());
                if (out) out->kept_as = std::move(kept);
            } else {
                unlink_own(dir, own);  // what came off the path is gone already
            }
            if (placed && out) out->placed = written;
            return 0;
        }
        // Not exchanged: the parked name is the own file's second name.
        (void)::unlinkat(dir, own.parked.c_str(), 0);
        own.parked.clear();
        if (err == ENOENT) {
            err = 0;  // nothing at the path: not the file seen
        } else if (err == EINVAL || err == ENOSYS) {
            err = 0;
            cannot_link = true;
        }
    }
    if (seen && cannot_link && err == 0) {
        // A file system that cannot exchange or link: look just before the rename.
        if (holds_at(dir, base, *seen, when->seen_bytes())) {
            if (::renameat(dir, own.name.c_str(), dir, base) == 0)
                placed = true;
            else
                err = errno;
        }
    } else if (!seen && when) {
        if (::renameat2(dir, own.name.c_str(), dir, base, RENAME_NOREPLACE) == 0) {
            placed = true;
        } else if (errno != EEXIST) {
            err = errno;
            if (err == EINVAL || err == ENOSYS) {
                // A file system that cannot refuse a name in the rename: look first.
                err = 0;
                if (::fstatat(dir, base, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (::renameat(dir, own.name.c_str(), dir, base) == 0)
                        placed = true;
                    else
                        err = errno;
                }
            }
        }
    } else if (!when) {
        if (::renameat(dir, own.name.c_str(), dir, base) == 0)
            placed = true;
        else
            err = errno;
    }
    if (!placed) (void)::unlinkat(dir, own.name.c_str(), 0);
    if (err == 0 && placed && out) out->placed = written;
    return err;
}

}  // namespace

std::string hidden_name(std::uint64_t n, HiddenKind kind) {
    const char* suffix = kind == HiddenKind::own ? ".new" : kind == HiddenKind::parked ? ".parked" : ".tmp";
    return ".tavrin-" + std::to_string(n) + suffix;
}

std::optional<HiddenName> parse_hidden_name(std::string_view name) {
    constexpr std::string_view prefix = ".tavrin-";
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const std::size_t dot = name.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot > 18) return std::nullopt;
    HiddenName out;
    for (char c : name.substr(0, dot)) {
        if (c < '0' || c > '9') return std::nullopt;
        out.n = out.n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    for (HiddenKind kind : {HiddenKind::own, HiddenKind::parked, HiddenKind::old_temporary})
        if (hidden_name(out.n, kind).substr(prefix.size()) == name) {
            out.kind = kind;
            return out;
        }
    return std::nullopt;
}

Result<std::string> rename_to_visible(int dir_fd, const std::string& name, std::string_view stem) {
    for (std::uint32_t counter = 1; counter <= 1000; ++counter) {
        const std::string suffix = (counter == 1 ? std::string() : "-" + std::to_string(counter)) + ".tv";
        std::size_t keep = std::min(stem.size(), suffix.size() < NAME_MAX ? NAME_MAX - suffix.size() : 0);
        while (keep > 0 && keep < stem.size() && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
        const std::string visible = std::string(stem.substr(0, keep)) + suffix;
        if (::renameat2(dir_fd, name.c_str(), dir_fd, visible.c_str(), RENAME_NOREPLACE) == 0) return visible;
        if (errno != EEXIST) return errno_failure(errno);
    }
    return errno_failure(EEXIST);
}

void set_save_instant_hook(std::function<void(SaveInstant)> hook) { instant_hook() = std::move(hook); }

Status write_all(int fd, std::string_view data) { return errno_status(write_all_errno(fd, data)); }

bool is_folder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status make_dirs(const std::string& path, mode_t mode) { return errno_status(make_dirs_errno(path, mode)); }

Status write_file(const std::string& path, std::string_view data, mode_t mode) {
    return errno_status(write_file_errno(path, data, mode));
}

Status write_file_atomic(const std::string& path, std::string_view data, mode_t mode, bool exact_mode) {
    return errno_status(write_file_atomic_errno(path, data, mode, exact_mode));
}

Result<RemovalResult> remove_file_if_unchanged(const std::string& path, const FileStamp& stamp,
                                               std::string_view bytes) {
    Target t;
    if (int err = open_target(path, t); err != 0)
        return err == ENOENT ? Result<RemovalResult>(RemovalResult{Removal::gone, {}}) : errno_failure(err);
    const int dir = t.dir.get();
    const char* base = t.base.c_str();
    std::string parked;
    int err = EEXIST;
    for (int attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
        parked = hidden_name(fresh_number(), HiddenKind::parked);
        err = ::renameat2(dir, base, dir, parked.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    }
    if (err == ENOENT) return RemovalResult{Removal::gone, {}};
    if (err == EINVAL || err == ENOSYS) {
        // A file system that cannot refuse a name in the rename: look just before the removal.
        if (!holds_at(dir, base, stamp, bytes)) return RemovalResult{Removal::changed, {}};
        if (::unlinkat(dir, base, 0) == 0) return RemovalResult{Removal::removed, {}};
        return errno == ENOENT ? Result<RemovalResult>(RemovalResult{Removal::gone, {}}) : errno_failure(errno);
    }
    if (err != 0) return errno_failure(err);
    at_instant(SaveInstant::removal_parked);
    if (holds_at(dir, parked.c_str(), stamp, bytes)) {
        at_instant(SaveInstant::unlinking);
        if (::unlinkat(dir, parked.c_str(), 0) == 0) return RemovalResult{Removal::removed, {}};
        err = errno;
        if (::renameat2(dir, parked.c_str(), dir, base, RENAME_NOREPLACE) != 0) (void)keep_visible(t, parked);
        return errno_failure(err);
    }
    // Another program's file: back to its name, or beside a newer one there now.
    if (::renameat2(dir, parked.c_str(), dir, base, RENAME_NOREPLACE) == 0) return RemovalResult{Removal::changed, {}};
    return RemovalResult{Removal::changed, keep_visible(t, parked)};
}

Result<Placement> write_file_atomic_if(const std::string& path, std::string_view data, mode_t mode,
                                       const PlaceIf& when) {
    Placement placed;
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
