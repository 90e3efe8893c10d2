/*
 * Forwards each FileCalls method to its system call, giving 0 on success or the errno, and keeps
 * an atomic pointer to the calls in use, which starts at, and falls back to, the system's own
 * instance.
 */
#include "vault/file_calls.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

// errno is read only when the call failed, so a success never reports a stale errno.
int errno_of(int rc) { return rc == 0 ? 0 : errno; }

const FileCalls system_calls;
// Release on store and acquire on load make a test's replacement visible whole to the writes that
// load it.
std::atomic<const FileCalls*> current{&system_calls};

}  // namespace

int FileCalls::rename_exchange(int dir_a, const char* a, int dir_b, const char* b) const {
    return errno_of(::renameat2(dir_a, a, dir_b, b, RENAME_EXCHANGE));
}

int FileCalls::rename_noreplace(int dir_from, const char* from, int dir_to, const char* to) const {
    return errno_of(::renameat2(dir_from, from, dir_to, to, RENAME_NOREPLACE));
}

int FileCalls::link(int dir_from, const char* from, int dir_to, const char* to) const {
    return errno_of(::linkat(dir_from, from, dir_to, to, 0));
}

int FileCalls::chmod(int fd, mode_t mode) const { return errno_of(::fchmod(fd, mode)); }

int FileCalls::open_folder(int at, const char* path, bool follow, Fd& out) const {
    out = Fd(::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    return out ? 0 : errno;
}

const FileCalls& file_calls() { return *current.load(std::memory_order_acquire); }

// Null restores the system's calls, so file_calls never dereferences a null pointer.
void set_file_calls(const FileCalls* calls) { current.store(calls ? calls : &system_calls, std::memory_order_release); }

}  // namespace tavrin
