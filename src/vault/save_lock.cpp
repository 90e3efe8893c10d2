#include "vault/save_lock.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/fs.h"
#include "core/sys_error.h"

namespace tavrin {

namespace {

// The lock files this thread holds, by identity: a save that runs inside a
// held lock (the legacy import within a create) must not wait for itself.
thread_local std::vector<std::pair<dev_t, ino_t>> t_held;

// Opens a lock file, creating it when missing. flock needs no write access,
// so where the open for writing fails (a file left by another user, or
// immutable) the file is opened read-only. Never blocks on a FIFO; anything
// but a regular file is refused. A link is never followed (ELOOP): anyone who
// can write a shared vault could point it anywhere, and O_CREAT would make its
// target. Gives -1 and the reason in `err`: the open for writing's errno where
// it failed, else EINVAL.
int open_lock_file(const std::string& path, struct stat& st, int& err) {
    constexpr int kFlags = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0666);
    const int write_err = fd < 0 ? errno : 0;
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | kFlags);
    if (fd < 0) {
        err = write_err;  // why it could not be made or opened, not that it is missing
        return -1;
    }
    err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = write_err != 0 ? write_err : EINVAL;
    if (err != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int lock_exclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

Error lock_failure(const std::string& path, int err) {
    return fail("failed to lock " + display_path(path) + ": " + sys_error_text(err), err);
}

}  // namespace

VaultSaveLock::VaultSaveLock(const std::string& vault_dir, bool make_vault) {
    // No folder to lock: whatever the caller does there fails on its own.
    if (vault_dir.empty() || vault_dir.find('\0') != std::string::npos) return;
    // A save creates the vault folder anyway; creating it first gives the lock
    // file a place, so that first saves into a new vault are serialised too.
    if (make_vault) {
        if (auto made = make_dirs(vault_dir, 0777); !made) {
            status_ = fail("failed to create vault dir: " + made.error(), made.error_errno());
            return;
        }
    }
    const std::string path = join_path(vault_dir, ".tavrin.lock");
    struct stat st {};
    int err = 0;
    fd_ = open_lock_file(path, st, err);
    if (fd_ < 0) {
        if (!make_vault && !is_folder(vault_dir)) return;  // no vault, nothing in it to guard
        status_ = lock_failure(path, err);
        return;
    }
    id_ = {st.st_dev, st.st_ino};
    if (std::find(t_held.begin(), t_held.end(), id_) != t_held.end()) {
        ::close(fd_);  // already held further up this thread's stack
        fd_ = -1;
        return;
    }
    // flock hands a released lock to whoever asks first, which is the holder
    // itself when it saves back to back. So everyone queues on a second lock
    // first and lets go of it once the main one is held: a waiter queued there
    // blocks the holder's next take. Without that file the main lock still works.
    struct stat queue_st {};
    int queue_err = 0;
    int queue = open_lock_file(join_path(vault_dir, ".tavrin.queue.lock"), queue_st, queue_err);
    if (queue >= 0 && lock_exclusive(queue) != 0) {
        ::close(queue);
        queue = -1;
    }
    err = lock_exclusive(fd_);
    if (queue >= 0) ::close(queue);  // closing releases it
    if (err != 0) {
        ::close(fd_);
        fd_ = -1;
        status_ = lock_failure(path, err);
        return;
    }
    t_held.push_back(id_);
}

VaultSaveLock::~VaultSaveLock() {
    if (fd_ < 0) return;
    auto it = std::find(t_held.begin(), t_held.end(), id_);
    if (it != t_held.end()) t_held.erase(it);
    ::close(fd_);  // closing releases the lock
}

}  // namespace tavrin
