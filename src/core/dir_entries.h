// The one readdir loop: every folder listing skips "." and ".." and tells the
// end of the listing from a failed read the same way. What to keep, how to sort
// and whether a failure matters stays with each caller.
#pragma once

#include <dirent.h>
#include <functional>

#include "core/result.h"

namespace tavrin {

// Calls `visit` with each entry of the open listing `dir` but "." and "..", in
// readdir order. Fails with the errno of a failed readdir; the entries before
// it have been visited.
Status visit_dir_entries(DIR* dir, const std::function<void(const dirent&)>& visit);

// The same for the folder open as `dir_fd`, listed from its start through a
// descriptor of its own: `dir_fd` stays the caller's. Fails with the errno of
// a listing that cannot be opened or read.
Status visit_dir_entries_at(int dir_fd, const std::function<void(const dirent&)>& visit);

}  // namespace tavrin
