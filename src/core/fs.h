// Whole-file reads and writes and mkdir -p, failing with the errno and its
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

// When a write_file_atomic_if may put its file in place.
struct PlaceIf {
    // Never over anything: a file that appeared at the path meanwhile stays.
    bool only_new = false;
    // Asked just before the rename; false keeps the path as it is.
    std::function<bool()> still;
};

// write_file_atomic with a last say before the rename. Gives the stamp of the
// file placed, or nullopt when `when` kept the path as it was (the temporary
// is then removed).
Result<std::optional<FileStamp>> write_file_atomic_if(const std::string& path, std::string_view data, mode_t mode,
                                                      const PlaceIf& when);

// A path as display text: invalid UTF-8 replaced.
std::string display_path(std::string_view path);

}  // namespace tavrin

namespace tavrin {

// `base` joined with `name` by one "/" (an empty base gives `name`).
std::string join_path(std::string_view base, std::string_view name);

}  // namespace tavrin
