// An advisory lock on the vault folder, held from a reload to the end of a
// save and for a folder's rename or delete, so that the desktop app and the
// MCP server (two processes) cannot delete what the other has just written,
// and no save writes into a folder that has moved since its reading.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>

#include "core/result.h"

namespace tavrin {

class VaultSaveLock {
public:
    // Creates the vault folder when missing, then blocks until the lock on
    // "<vault>/.tavrin.lock" is held. A holder that takes the lock back to back
    // lets a waiter in after its current hold (waiters queue on
    // "<vault>/.tavrin.queue.lock", best effort). A lock file that cannot be
    // opened for writing (another user's, immutable) is locked read-only. A
    // link at either lock file is never followed, refused as no regular file
    // is. A lock that this thread already holds is not taken twice. Without
    // `make_vault`, a missing vault is not created and nothing is held: no
    // save can be writing into it.
    explicit VaultSaveLock(const std::string& vault_dir, bool make_vault = true);
    ~VaultSaveLock();
    VaultSaveLock(const VaultSaveLock&) = delete;
    VaultSaveLock& operator=(const VaultSaveLock&) = delete;

    // Whether the caller may write: the lock is held, or needs no holding.
    // Otherwise "failed to lock <lock file>: <system error>" (or the vault
    // folder's creation error), and nothing may be written: another save may
    // be running unseen.
    const Status& status() const { return status_; }

private:
    int fd_ = -1;
    std::pair<dev_t, ino_t> id_{};
    Status status_;
};

}  // namespace tavrin
