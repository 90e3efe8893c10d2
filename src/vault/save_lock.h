// An advisory lock on the vault folder, held from a reload to the end of a
// save and for a folder's rename or delete, so that the desktop app and the
// MCP server (two processes) cannot delete what the other has just written,
// and no save writes into a folder that has moved since its reading.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>

namespace tavrin {

class VaultSaveLock {
public:
    // Creates the vault folder when missing, then blocks until the lock on
    // "<vault>/.tavrin.lock" is held. A holder that takes the lock back to back
    // lets a waiter in after its current hold (waiters queue on
    // "<vault>/.tavrin.queue.lock"). When the lock file cannot be created (an
    // unwritable vault) it holds nothing, and the save reports its own error.
    // A lock that this thread already holds is not taken twice. Without
    // `make_vault`, a missing vault is not created and nothing is held: no
    // save can be writing into it.
    explicit VaultSaveLock(const std::string& vault_dir, bool make_vault = true);
    ~VaultSaveLock();
    VaultSaveLock(const VaultSaveLock&) = delete;
    VaultSaveLock& operator=(const VaultSaveLock&) = delete;

private:
    int fd_ = -1;
    std::pair<dev_t, ino_t> id_{};
};

}  // namespace tavrin
