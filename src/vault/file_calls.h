// The system calls of the guarded writes (vault/guarded_file.h) that some file
// systems refuse, each answering 0 or the errno. Tests replace them to run
// every write as on a file system that refuses one of them.
#pragma once

#include <sys/types.h>

#include "core/fs.h"

namespace tavrin {

class FileCalls {
public:
    virtual ~FileCalls() = default;
    // renameat2 with RENAME_EXCHANGE: `a` and `b` trade places in one step.
    virtual int rename_exchange(int dir_a, const char* a, int dir_b, const char* b) const;
    // renameat2 with RENAME_NOREPLACE: EEXIST where `to` names anything.
    virtual int rename_noreplace(int dir_from, const char* from, int dir_to, const char* to) const;
    // A second name of the file (linkat, the name itself when a link).
    virtual int link(int dir_from, const char* from, int dir_to, const char* to) const;
    virtual int chmod(int fd, mode_t mode) const;
    // Opens `path` (relative to `at`) as a folder to read, following a last
    // component that is a link only with `follow`.
    virtual int open_folder(int at, const char* path, bool follow, Fd& out) const;
};

// The calls in use: the system's unless a test set others.
const FileCalls& file_calls();

// For tests only: `calls` (null: the system's) for every write from now on;
// set while no write runs.
void set_file_calls(const FileCalls* calls);

}  // namespace tavrin
