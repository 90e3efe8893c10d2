// An advisory lock on the vault folder, held from a reload to the end of a
// save, so that the desktop app and the MCP server (two processes) cannot
// delete what the other has just written.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>

namespace tavrin {

class VaultSaveLock {
public:
    // Creates the vault folder when missing, then blocks until the lock on
    // "<vault>/.tavrin.lock" is held. When the lock file cannot be created (an
    // unwritable vault) it holds nothing, and the save reports its own error.
    // A lock that this thread already holds is not taken twice.
    explicit VaultSaveLock(const std::string& vault_dir);
    ~VaultSaveLock();
    VaultSaveLock(const VaultSaveLock&) = delete;
    VaultSaveLock& operator=(const VaultSaveLock&) = delete;

private:
    int fd_ = -1;
    std::pair<dev_t, ino_t> id_{};
};

}  // namespace tavrin
