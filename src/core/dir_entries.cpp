#include "core/dir_entries.h"

#include <cerrno>

namespace tavrin {

Status visit_dir_entries(DIR* dir, const std::function<void(const dirent&)>& visit) {
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) return fail("readdir failed", errno);
            return {};
        }
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        visit(*e);
    }
}

}  // namespace tavrin
