// An advisory lock on the vault folder, held from a reload to the end of a
// save, so that the desktop app and the MCP server (two processes) cannot
// delete what the other has just written.
#pragma once

#include <string>

namespace tavrin {

class VaultSaveLock {
public:
    // Blocks until the lock on "<vault>/.tavrin.lock" is held. When the lock file
    // cannot be created (a missing or unwritable vault) it holds nothing, and the
    // save reports its own error.
    explicit VaultSaveLock(const std::string& vault_dir);
    ~VaultSaveLock();
    VaultSaveLock(const VaultSaveLock&) = delete;
    VaultSaveLock& operator=(const VaultSaveLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace tavrin
