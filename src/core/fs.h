// Whole-file reads and writes and mkdir -p, failing with the errno and its
// system text (never throwing).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/result.h"

namespace tavrin {

// Reads a whole file.
Result<std::string> read_file(const std::string& path);

// Reads the regular file `name` of the folder open as `dir_fd` (AT_FDCWD: the
// current folder), sized once from its fstat. Never blocks on a FIFO; fails
// with EINVAL for anything but a regular file and with EFBIG for a file of
// more than `max_size` bytes, also one that grows past it while read.
Result<std::string> read_regular_file_at(int dir_fd, const char* name, std::uint64_t max_size);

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

// A path as display text: invalid UTF-8 replaced.
std::string display_path(std::string_view path);

}  // namespace tavrin

namespace tavrin {

// `base` joined with `name` by one "/" (an empty base gives `name`).
std::string join_path(std::string_view base, std::string_view name);

}  // namespace tavrin
