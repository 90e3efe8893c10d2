// Whole-file reads and writes, mkdir -p and an owned descriptor, failing with the errno and its
// system text (never throwing).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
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

// The hidden names that the writes below use beside their file, one number n
// per write or removal:
// - own: ".tavrin-<n>.new", the writer's own text and nothing else (nothing is
//   ever exchanged into it), so a leftover one may be removed;
// - parked: ".tavrin-<n>.parked", what came off the path; the writer's own file
//   only while it is the same file as the own name of its n, else another
//   program's, which must be put back or made visible, never removed;
// - old_temporary: ".tavrin-<n>.tmp" of earlier versions, which could hold what
//   came off the path: never known to be own.
// Loaders and the watcher pass over them: they begin with "." and end neither
// in ".tv" nor without an extension.
enum class HiddenKind { own, parked, old_temporary };
struct HiddenName {
    std::uint64_t n = 0;
    HiddenKind kind = HiddenKind::own;
};
std::string hidden_name(std::uint64_t n, HiddenKind kind);
std::optional<HiddenName> parse_hidden_name(std::string_view name);

// Renames `name` in the folder open as `dir_fd` to the first free visible name
// "<stem>.tv", "<stem>-2.tv", "<stem>-3.tv"... (the stem cut to fit), never
// over anything. Gives the new name.
Result<std::string> rename_to_visible(int dir_fd, const std::string& name, std::string_view stem);

// Writes to a hidden own file in the same folder, then renames it over
// `path`, so readers never see a half-written file. A new file gets `mode`
// reduced by the umask; when `exact_mode` is set the mode is applied exactly
// (for secrets).
Status write_file_atomic(const std::string& path, std::string_view data, mode_t mode = 0666, bool exact_mode = false);

// Where write_file_atomic_if may put its file.
class PlaceIf {
public:
    // Only where nothing is: a file that appears at the path meanwhile stays.
    static PlaceIf path_free() { return PlaceIf(std::nullopt, {}, {}); }
    // Only over the file that `stamp` and `bytes` describe (`bytes` must outlive
    // the write): a path that holds anything else, or nothing, is kept as it is.
    // With `follow_root`, a file that another program moved off the path while
    // it held the new file is looked for in that folder and its first-level
    // folders whose names begin with no ".".
    static PlaceIf file_unchanged(const FileStamp& stamp, std::string_view bytes, std::string follow_root = {}) {
        return PlaceIf(stamp, bytes, std::move(follow_root));
    }

    const std::optional<FileStamp>& seen() const { return seen_; }
    std::string_view seen_bytes() const { return seen_bytes_; }
    const std::string& follow_root() const { return follow_root_; }

private:
    PlaceIf(std::optional<FileStamp> seen, std::string_view bytes, std::string root)
        : seen_(seen), seen_bytes_(bytes), follow_root_(std::move(root)) {}
    std::optional<FileStamp> seen_;  // nullopt: the path must be free
    std::string_view seen_bytes_;
    std::string follow_root_;
};

// What write_file_atomic_if did.
struct Placement {
    // The stamp of the file placed; nullopt when the path was kept as it was.
    std::optional<FileStamp> placed;
    // Where the file found at the path was kept when it could go back to no
    // name of its own ("" when it did, or went as another program meant).
    std::string kept_as;
};

// write_file_atomic, putting the file in place only where `when` allows.
// Every step works in the folder as opened once, so a rename of the folder
// meanwhile changes nothing. Over a file, the check is made on what came off
// the path: the new file, also named by a parked name, is exchanged with the
// old one in one call, and the old one (now at the parked name) is compared.
// It is removed only when it is the file seen. Otherwise it goes back where
// the new file is now, found by its device and inode through the descriptor
// kept open: at the path, at the name another program moved it to within
// `follow_root`, or nowhere when another program removed or replaced it (the
// old file goes as well, as it would have). Where none of these holds, it is
// kept under a visible name beside the path, "<name>-kept.tv" or with a
// counter (Placement::kept_as); the new file then keeps only the names another
// program gave it. A parked name always goes before its own name, so a killed
// write leaves nothing of another program under a name that may be removed
// (see HiddenKind). What no check can see: a program that
// holds the old file open and writes into it afterwards. A file system that
// cannot exchange files is checked just before an ordinary rename.
Result<Placement> write_file_atomic_if(const std::string& path, std::string_view data, mode_t mode,
                                       const PlaceIf& when);

// What remove_file_if_unchanged did.
enum class Removal { removed, gone, changed };
struct RemovalResult {
    Removal outcome = Removal::gone;
    // changed: where the file was kept when a newer one took its name meanwhile.
    std::string kept_as;
};

// Removes `path` only while it holds the file that `stamp` and `bytes` describe.
// The file is first moved aside under a parked name in the folder as opened
// once, so the check reads what is removed; a file that is not the one seen
// goes back to its name, or, when a newer one took the name meanwhile (which
// stands), to a visible name beside it. A missing path is `gone`. Fails with
// the errno of a move or removal that fails.
Result<RemovalResult> remove_file_if_unchanged(const std::string& path, const FileStamp& stamp, std::string_view bytes);

// The instants of the guarded writes and the removal at which a test acts.
enum class SaveInstant {
    exchanged,       // the new file is at the path, what came off it is parked
    putting_back,    // not the file seen: just before it is exchanged back
    removal_parked,  // between the removal's two renames
    unlinking,       // just before the parked name and then the own name go
};
// For tests only: called at each instant, on the writing thread (null: none).
void set_save_instant_hook(std::function<void(SaveInstant)> hook);

// A path as display text: invalid UTF-8 replaced.
std::string display_path(std::string_view path);

}  // namespace tavrin

namespace tavrin {

// `base` joined with `name` by one "/" (an empty base gives `name`).
std::string join_path(std::string_view base, std::string_view name);

}  // namespace tavrin
