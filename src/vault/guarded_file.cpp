#include "vault/guarded_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/dir_entries.h"
#include "core/sys_error.h"
#include "vault/file_calls.h"

namespace tavrin {

namespace {

Error errno_failure(int err) { return fail(sys_error_text(err), err); }

std::function<void(SaveInstant)>& instant_hook() {
    static std::function<void(SaveInstant)> hook;
    return hook;
}

void at_instant(SaveInstant instant) {
    if (const auto& hook = instant_hook()) hook(instant);
}

// The number's digits below kNumberPerSecond are random, those above the time
// in seconds at which the write began.
constexpr std::uint64_t kNumberPerSecond = 100000000;

std::int64_t seconds_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::uint64_t fresh_number() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::int64_t now = std::max<std::int64_t>(seconds_now(), 0);
    return static_cast<std::uint64_t>(now) * kNumberPerSecond + rng() % kNumberPerSecond;
}

std::atomic<std::int64_t> leftover_age{kLeftoverAge.count()};

// A hidden name made less than the bound ago (or dated ahead of the clock by
// less) may be a write's in flight in a process the save lock does not reach.
bool may_be_in_flight(std::uint64_t n) {
    const auto began = static_cast<std::int64_t>(n / kNumberPerSecond);
    const std::int64_t now = seconds_now(), bound = leftover_age.load(std::memory_order_relaxed);
    return began > now - bound && began < now + bound;
}

// A renameat2 flag that the file system does not know (FUSE answers EINVAL).
bool flag_refused(int err) { return err == EINVAL || err == ENOSYS; }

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

// The fallback of a no-replace rename: look just before an ordinary rename.
int rename_after_look(int dir_from, const char* from, int dir_to, const char* to) {
    struct stat st;
    if (::fstatat(dir_to, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(dir_from, from, dir_to, to) == 0 ? 0 : errno;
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
    return file_calls().open_folder(AT_FDCWD, t.dir_path.empty() ? "." : t.dir_path.c_str(), true, t.dir);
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
    FileStamp stamp;  // as written
};

// Creates the own file, and with `park` also its parked name (a second link),
// which stays unmade on a file system that cannot link.
int create_own(int dir, mode_t mode, bool park, OwnFile& own) {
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
        const int err = file_calls().link(dir, own.name.c_str(), dir, parked.c_str());
        if (err == 0) own.parked = parked;
        if (err != EEXIST) return 0;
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

// The permission bits the own file gets: over an existing file it is created
// with that file's and then given them exactly; a new one gets `mode` reduced
// by the umask through open() itself (reading the umask would race); a secret
// is created owner-only and given `mode` exactly.
struct Modes {
    mode_t create;
    std::optional<mode_t> exact;  // set by fchmod after the write
    bool secret = false;          // never written without `exact`
};

Modes modes_for(const Target& t, mode_t mode, bool exact_mode) {
    if (exact_mode) return {0600, mode, true};
    struct stat st;
    if (::fstatat(t.dir.get(), t.base.c_str(), &st, 0) == 0) return {st.st_mode & 07777, st.st_mode & 07777};
    return {mode, std::nullopt};
}

// Where the file system cannot keep modes (FAT through FUSE answers ENOSYS,
// bindfs --chmod-deny EPERM, sshfs onto FAT EOPNOTSUPP), a file that is no
// secret keeps the mode it was created with: the old file's as far as the
// umask lets it, or what the file system gives every file. A secret's mode is
// looked at once set, as exFAT, NTFS and sshfs onto exFAT answer chmod with
// success and change nothing: one that is not owner-only fails the write.
Status set_exact_mode(int fd, const Modes& modes) {
    const int err = file_calls().chmod(fd, *modes.exact);
    const bool modes_unkept = err == EINVAL || err == ENOSYS || err == EPERM || err == EOPNOTSUPP;
    if (err != 0 && modes_unkept && !modes.secret) return {};
    if (err != 0 && modes.secret)
        return fail("the file system there cannot make it owner-only: " + sys_error_text(err), err);
    if (err != 0) return errno_failure(err);
    if (!modes.secret) return {};
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno_failure(errno);
    if ((st.st_mode & 077) == 0) return {};
    char shown[8];
    std::snprintf(shown, sizeof shown, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fail(std::string("the file system there cannot make it owner-only (it would have mode ") + shown + ")",
                EPERM);
}

// Writes `data` into the own file just created, gives it its modes and
// stamps it. The own file is gone when it fails.
Status fill_own(int dir, std::string_view data, const Modes& modes, bool over_file_read, OwnFile& own) {
    Status out;
    if (Status wrote = write_all(own.fd.get(), data); !wrote) out = errno_failure(wrote.error_errno());
    if (out && modes.exact) out = set_exact_mode(own.fd.get(), modes);
    // Renaming over a file makes ext4 start writing the new data out first, so
    // that a crash soon after leaves the old file or the new one, never an empty
    // one; an exchange does not, so the write-out is started here.
    if (out && over_file_read) (void)::sync_file_range(own.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    // Closing a duplicate reports what closing the file would (a network file
    // system's write-back), while the file stays open to be recognised by.
    if (out) {
        const int dup = ::fcntl(own.fd.get(), F_DUPFD_CLOEXEC, 0);
        if (dup < 0 || ::close(dup) != 0) out = errno_failure(errno);
    }
    struct stat st;
    if (out) {
        if (::fstat(own.fd.get(), &st) == 0) {
            own.stamp = stamp_of(st);  // a rename keeps the file and its times
            own.id = FileId{st.st_dev, st.st_ino};
        } else {
            out = errno_failure(errno);
        }
    }
    if (!out) unlink_own(dir, own);
    return out;
}

// Where another program moved the own file `id`: in `root` or one of its
// first-level folders that begin with no ".", under a name that begins with
// no ".". Gives that folder open and the name.
std::optional<std::pair<Fd, std::string>> find_moved(const std::string& root, FileId id) {
    if (root.empty() || root.find('\0') != std::string::npos) return std::nullopt;
    Fd top;
    if (file_calls().open_folder(AT_FDCWD, root.c_str(), true, top) != 0) return std::nullopt;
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
        Fd sub;
        if (file_calls().open_folder(top.get(), name.c_str(), false, sub) != 0) continue;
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
    const FileCalls& calls = file_calls();
    for (int round = 0; round < 8; ++round) {
        if (id_at(dir, parked) != x) break;
        if (id_at(dir, t.base.c_str()) == own.id) {
            at_instant(SaveInstant::putting_back);
            if (calls.rename_exchange(dir, parked, dir, t.base.c_str()) != 0) continue;
            if (id_at(dir, parked) == own.id) {
                unlink_own(dir, own);
                return {};
            }
            // A newer file took the path after the look: it goes back there.
            if (calls.rename_exchange(dir, parked, dir, t.base.c_str()) != 0) break;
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
        if (calls.rename_exchange(dir, parked, moved->first.get(), moved->second.c_str()) != 0) continue;
        if (id_at(dir, parked) == own.id) {
            unlink_own(dir, own);
            return {};
        }
        (void)calls.rename_exchange(dir, parked, moved->first.get(), moved->second.c_str());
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

// The fallback of write_over_file_read where the file system cannot exchange
// or link: look just before an ordinary rename.
int replace_after_look(const Target& t, const OwnFile& own, const FileStamp& seen, std::string_view bytes,
                       Placement& out) {
    const int dir = t.dir.get();
    int err = 0;
    if (holds_at(dir, t.base.c_str(), seen, bytes)) {
        if (::renameat(dir, own.name.c_str(), dir, t.base.c_str()) == 0)
            out.placed = own.stamp;
        else
            err = errno;
    }
    if (!out.placed) (void)::unlinkat(dir, own.name.c_str(), 0);
    return err;
}

// The fallback of remove_file_if_unchanged where the file system cannot
// refuse a name in the rename: look just before the removal.
Result<RemovalResult> remove_after_look(const Target& t, const FileStamp& stamp, std::string_view bytes) {
    const int dir = t.dir.get();
    if (!holds_at(dir, t.base.c_str(), stamp, bytes)) return RemovalResult{Removal::changed, {}};
    if (::unlinkat(dir, t.base.c_str(), 0) == 0) return RemovalResult{Removal::removed, {}};
    return errno == ENOENT ? Result<RemovalResult>(RemovalResult{Removal::gone, {}}) : errno_failure(errno);
}

// The visible names the sweep and the kept files get.
std::string visible_name(std::string_view stem, std::uint32_t counter) {
    const std::string suffix = (counter == 1 ? std::string() : "-" + std::to_string(counter)) + ".tv";
    std::size_t keep = std::min(stem.size(), suffix.size() < NAME_MAX ? NAME_MAX - suffix.size() : 0);
    while (keep > 0 && keep < stem.size() && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    return std::string(stem.substr(0, keep)) + suffix;
}

// Entry names of the folder open as `dir` (without "." and "..").
std::vector<std::string> entry_names(int dir) {
    std::vector<std::string> names;
    // An unreadable rest of the listing is no entries.
    (void)visit_dir_entries_at(dir, [&](const dirent& e) { names.emplace_back(e.d_name); });
    return names;
}

// Whether `name` of the folder open as `dir` is an empty regular file.
bool empty_file_at(int dir, const char* name) {
    struct stat st;
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// Whether `a` and `b` of the folder open as `dir` are regular files holding
// the same bytes.
bool same_bytes_at(int dir, const char* a, const char* b) {
    constexpr std::uint64_t kAnySize = std::numeric_limits<std::uint64_t>::max() - 1;
    auto read = [&](const char* name) -> std::optional<std::string> {
        struct stat st;
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        auto text = read_regular_file_at(dir, name, kAnySize);
        return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
    };
    const auto x = read(a);
    return x && x == read(b);
}

// The hidden names that a killed write left in the folder open as `dir`. Own
// names hold the save's own text: they go. A parked name holds another
// program's file unless it is the own name's other name, so it goes only then
// (the same file, or on sshfs, where its two names show two files, the same
// bytes), or when it is empty, and is made visible otherwise; so is a
// temporary of earlier versions, which may hold what came off a path. Names
// that may belong to a write still in flight stay.
void sweep_folder(int dir, bool config_folder_too) {
    std::map<std::uint64_t, std::string> own, parked;
    std::vector<std::string> old;
    for (auto& name : entry_names(dir)) {
        const auto hidden = parse_hidden_name(name);
        if (!hidden || may_be_in_flight(hidden->n)) continue;
        if (hidden->kind == HiddenKind::own)
            own[hidden->n] = std::move(name);
        else if (hidden->kind == HiddenKind::parked)
            parked[hidden->n] = std::move(name);
        else
            old.push_back(std::move(name));
    }
    for (const auto& [n, name] : parked) {
        auto mine = own.find(n);
        const auto id = id_at(dir, name.c_str());
        const bool own_pair =
            id && mine != own.end() &&
            (id == id_at(dir, mine->second.c_str()) || same_bytes_at(dir, name.c_str(), mine->second.c_str()));
        if (own_pair || empty_file_at(dir, name.c_str()))
            (void)::unlinkat(dir, name.c_str(), 0);
        else
            (void)rename_to_visible(dir, name, "recovered");
    }
    // Earlier versions also wrote settings.json and secrets.json through such
    // a temporary: there it stays hidden, as it was.
    if (!config_folder_too)
        for (const auto& name : old) {
            if (empty_file_at(dir, name.c_str()))
                (void)::unlinkat(dir, name.c_str(), 0);
            else
                (void)rename_to_visible(dir, name, "recovered");
        }
    for (const auto& [n, name] : own) {
        if (config_folder_too && !parked.count(n)) continue;
        struct stat st;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            (void)::unlinkat(dir, name.c_str(), 0);
    }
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
        const std::string visible = visible_name(stem, counter);
        int err = file_calls().rename_noreplace(dir_fd, name.c_str(), dir_fd, visible.c_str());
        // Under the save lock no other save takes these names between the look
        // and the rename; a link instead would fail where files have one name.
        if (flag_refused(err)) err = rename_after_look(dir_fd, name.c_str(), dir_fd, visible.c_str());
        if (err == 0) return visible;
        if (err != EEXIST) return errno_failure(err);
    }
    return errno_failure(EEXIST);
}

Status write_file_atomic(const std::string& path, std::string_view data, mode_t mode, bool exact_mode) {
    Target t;
    if (int err = open_target(path, t); err != 0) return errno_failure(err);
    const Modes modes = modes_for(t, mode, exact_mode);
    OwnFile own;
    if (int err = create_own(t.dir.get(), modes.create, false, own); err != 0) return errno_failure(err);
    if (Status filled = fill_own(t.dir.get(), data, modes, false, own); !filled) return filled.failure();
    if (::renameat(t.dir.get(), own.name.c_str(), t.dir.get(), t.base.c_str()) == 0) return {};
    const int err = errno;
    (void)::unlinkat(t.dir.get(), own.name.c_str(), 0);
    return errno_failure(err);
}

Result<std::optional<FileStamp>> write_new_file(const std::string& path, std::string_view data, mode_t mode) {
    Target t;
    if (int err = open_target(path, t); err != 0) return errno_failure(err);
    const Modes modes = modes_for(t, mode, false);
    OwnFile own;
    if (int err = create_own(t.dir.get(), modes.create, false, own); err != 0) return errno_failure(err);
    if (Status filled = fill_own(t.dir.get(), data, modes, false, own); !filled) return filled.failure();
    const int dir = t.dir.get();
    int err = file_calls().rename_noreplace(dir, own.name.c_str(), dir, t.base.c_str());
    // A file system that cannot refuse a name in the rename: look first.
    if (flag_refused(err)) err = rename_after_look(dir, own.name.c_str(), dir, t.base.c_str());
    if (err == 0) return std::optional<FileStamp>(own.stamp);
    (void)::unlinkat(dir, own.name.c_str(), 0);
    if (err == EEXIST) return std::optional<FileStamp>();
    return errno_failure(err);
}

Result<Placement> write_over_file_read(const std::string& path, std::string_view data, mode_t mode,
                                       const FileStamp& seen, std::string_view bytes, const std::string& follow_root) {
    Placement out;
    Target t;
    if (int err = open_target(path, t); err != 0) {
        // A folder that is gone holds no file seen in it.
        if (err == ENOENT) return out;
        return errno_failure(err);
    }
    const int dir = t.dir.get();
    const char* base = t.base.c_str();
    const Modes modes = modes_for(t, mode, false);
    OwnFile own;
    if (int err = create_own(dir, modes.create, true, own); err != 0) {
        if (err == ENOENT) return out;  // the folder went meanwhile
        return errno_failure(err);
    }
    if (Status filled = fill_own(dir, data, modes, true, own); !filled) return filled.failure();
    // A file system that cannot link.
    if (own.parked.empty()) {
        if (int err = replace_after_look(t, own, seen, bytes, out); err != 0) return errno_failure(err);
        return out;
    }
    const int err = file_calls().rename_exchange(dir, own.parked.c_str(), dir, base);
    if (err != 0) {
        // Not exchanged: the parked name is the own file's second name.
        (void)::unlinkat(dir, own.parked.c_str(), 0);
        own.parked.clear();
        if (flag_refused(err)) {
            if (int fallback = replace_after_look(t, own, seen, bytes, out); fallback != 0)
                return errno_failure(fallback);
            return out;
        }
        (void)::unlinkat(dir, own.name.c_str(), 0);
        if (err == ENOENT) return out;  // nothing at the path: not the file seen
        return errno_failure(err);
    }
    at_instant(SaveInstant::exchanged);
    const auto x = id_at(dir, own.parked.c_str());
    if (x && holds_at(dir, own.parked.c_str(), seen, bytes)) {
        unlink_own(dir, own);  // the file seen: the one this write replaces
        out.placed = own.stamp;
    } else if (x) {
        out.kept_as = put_back(t, own, *x, follow_root);
    } else {
        unlink_own(dir, own);  // what came off the path is gone already
    }
    return out;
}

Result<RemovalResult> remove_file_if_unchanged(const std::string& path, const FileStamp& stamp,
                                               std::string_view bytes) {
    Target t;
    if (int err = open_target(path, t); err != 0)
        return err == ENOENT ? Result<RemovalResult>(RemovalResult{Removal::gone, {}}) : errno_failure(err);
    const int dir = t.dir.get();
    const char* base = t.base.c_str();
    const FileCalls& calls = file_calls();
    std::string parked;
    int err = EEXIST;
    for (int attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
        parked = hidden_name(fresh_number(), HiddenKind::parked);
        err = calls.rename_noreplace(dir, base, dir, parked.c_str());
    }
    if (err == ENOENT) return RemovalResult{Removal::gone, {}};
    if (flag_refused(err)) return remove_after_look(t, stamp, bytes);
    if (err != 0) return errno_failure(err);
    at_instant(SaveInstant::removal_parked);
    if (holds_at(dir, parked.c_str(), stamp, bytes)) {
        at_instant(SaveInstant::unlinking);
        if (::unlinkat(dir, parked.c_str(), 0) == 0) return RemovalResult{Removal::removed, {}};
        err = errno;
        if (calls.rename_noreplace(dir, parked.c_str(), dir, base) != 0) (void)keep_visible(t, parked);
        return errno_failure(err);
    }
    // Another program's file: back to its name, or beside a newer one there now.
    if (calls.rename_noreplace(dir, parked.c_str(), dir, base) == 0) return RemovalResult{Removal::changed, {}};
    return RemovalResult{Removal::changed, keep_visible(t, parked)};
}

void sweep_leftovers(const std::string& vault) {
    if (vault.find('\0') != std::string::npos) return;
    const FileCalls& calls = file_calls();
    Fd root;
    if (calls.open_folder(AT_FDCWD, vault.empty() ? "." : vault.c_str(), true, root) != 0) return;
    sweep_folder(root.get(), true);
    struct stat top, st;
    if (::fstat(root.get(), &top) != 0) return;
    for (const auto& name : entry_names(root.get())) {
        if (name.front() == '.') continue;
        // Category folders that are links too: the load reads them and saves
        // write into them. A link back to the vault folder is that folder.
        Fd sub;
        if (calls.open_folder(root.get(), name.c_str(), true, sub) != 0) continue;
        if (::fstat(sub.get(), &st) == 0 && st.st_dev == top.st_dev && st.st_ino == top.st_ino) continue;
        sweep_folder(sub.get(), false);
    }
}

std::string write_target(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

void set_save_instant_hook(std::function<void(SaveInstant)> hook) { instant_hook() = std::move(hook); }

void set_leftover_age(std::chrono::seconds age) { leftover_age.store(age.count(), std::memory_order_relaxed); }

}  // namespace tavrin
