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

namespace tavrin {

namespace {

// The lock files this thread holds, by identity: a save that runs inside a
// held lock (the legacy import within a create) must not wait for itself.
thread_local std::vector<std::pair<dev_t, ino_t>> t_held;

bool lock_exclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return false;
    return true;
}

}  // namespace

VaultSaveLock::VaultSaveLock(const std::string& vault_dir, bool make_vault) {
    if (vault_dir.empty() || vault_dir.find('\0') != std::string::npos) return;
    // A save creates the vault folder anyway; creating it first gives the lock
    // file a place, so that first saves into a new vault are serialised too.
    if (make_vault) (void)make_dirs(vault_dir, 0777);
    std::string path = vault_dir + "/.tavrin.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    struct stat st;
    if (::fstat(fd_, &st) == 0) {
        id_ = {st.st_dev, st.st_ino};
        if (std::find(t_held.begin(), t_held.end(), id_) != t_held.end()) {
            ::close(fd_);  // already held further up this thread's stack
            fd_ = -1;
            return;
        }
    }
    // flock hands a released lock to whoever asks first, which is the holder
    // itself when it saves back to back. So everyone queues on a second lock
    // first and lets go of it once the main one is held: a waiter queued there
    // blocks the holder's next take. Without that file the main lock still works.
    std::string queue_path = vault_dir + "/.tavrin.queue.lock";
    int queue = ::open(queue_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (queue >= 0 && !lock_exclusive(queue)) {
        ::close(queue);
        queue = -1;
    }
    const bool held = lock_exclusive(fd_);
    if (queue >= 0) ::close(queue);  // closing releases it
    if (!held) {
        ::close(fd_);
        fd_ = -1;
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
