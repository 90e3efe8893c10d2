#include "vault/save_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavrin {

VaultSaveLock::VaultSaveLock(const std::string& vault_dir) {
    if (vault_dir.empty() || vault_dir.find('\0') != std::string::npos) return;
    std::string path = vault_dir + "/.tavrin.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

VaultSaveLock::~VaultSaveLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace tavrin
