/*
 * Wraps readdir so that the end of a listing and a failed read are told apart, and gives a
 * caller's open descriptor a listing of its own.
 */
#include "core/dir_entries.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tavrin {

Status visit_dir_entries(DIR* dir, const std::function<void(const dirent&)>& visit) {
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno set during this call
        // marks the failure.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) return fail("readdir failed", errno);
            return {};
        }
        const char* n = e->d_name;
        // Only the exact names "." and ".." are skipped; ".hidden" or "..x" are visited.
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        visit(*e);
    }
}

Status visit_dir_entries_at(int dir_fd, const std::function<void(const dirent&)>& visit) {
    // A duplicate, because fdopendir takes over the descriptor and closedir closes it;
    // close-on-exec keeps it from leaking into child processes.
    const int own = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return fail("fcntl failed", errno);
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        // Saved before close(), which may change errno.
        const int err = errno;
        ::close(own);
        return fail("fdopendir failed", err);
    }
    ::rewinddir(dir);  // the duplicate shares its offset with the caller's
    Status visited = visit_dir_entries(dir, visit);
    ::closedir(dir);
    return visited;
}

}  // namespace tavrin
