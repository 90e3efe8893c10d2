// Whole-file reads and writes and mkdir -p, failing with the errno and its
// system text (never throwing).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include "core/result.h"

namespace tavrin {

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

// Writes to a hidden temporary file in the same folder, then renames it over
// `path`, so readers never see a half-written file. A new file gets `mode`
// reduced by the umask; when `exact_mode` is set the mode is applied exactly
// (for secrets).
Status write_file_atomic(const std::string& path, std::string_view data, mode_t mode = 0666,
                      bool exact_mode = false);

// Where write_file_atomic_if may put its file.
class PlaceIf {
public:
    // Only where nothing is: a file that appears at the path meanwhile stays.
    static PlaceIf path_free() { return PlaceIf(std::nullopt, {}); }
    // Only over the file that `stamp` and `bytes` describe (`bytes` must outlive
    // the write): a path that holds anything else, or nothing, is kept as it is.
    static PlaceIf file_unchanged(const FileStamp& stamp, std::string_view bytes) { return PlaceIf(stamp, bytes); }

    const std::optional<FileStamp>& seen() const { return seen_; }
    std::string_view seen_bytes() const { return seen_bytes_; }

private:
    PlaceIf(std::optional<FileStamp> seen, std::string_view bytes) : seen_(seen), seen_bytes_(bytes) {}
    std::optional<FileStamp> seen_;  // nullopt: the path must be free
    std::string_view seen_bytes_;
};

// write_file_atomic, putting the file in place only where `when` allows. Gives
// the stamp of the file placed, or nullopt when the path was kept as it was
// (the temporary is then removed).
// Over a file, the check is made on what came off the path: the new file is
// exchanged with the old one in one call, the old one is compared, and put
// back when it is not the file seen. So a file another program renames over
// the path, or removes, before the exchange stands. What no check can see: a
// program that holds the old file open and writes into it afterwards (its
// writes go to the replaced file). A file system that cannot exchange files
// is checked just before an ordinary rename.
Result<std::optional<FileStamp>> write_file_atomic_if(const std::string& path, std::string_view data, mode_t mode,
                                                      const PlaceIf& when);

// What remove_file_if_unchanged did.
enum class Removal { removed, gone, changed };

// Removes `path` only while it holds the file that `stamp` and `bytes` describe.
// The file is first moved aside under a hidden name, so the check reads what is
// removed; a file that is not the one seen goes back to its name (unless a
// newer one took the name meanwhile, which then stands). A missing path is
// `gone`. Fails with the errno of a move or removal that fails.
Result<Removal> remove_file_if_unchanged(const std::string& path, const FileStamp& stamp, std::string_view bytes);

// A path as display text: invalid UTF-8 replaced.
std::string display_path(std::string_view path);

}  // namespace tavrin

namespace tavrin {

// `base` joined with `name` by one "/" (an empty base gives `name`).
std::string join_path(std::string_view base, std::string_view name);

}  // namespace tavrin
