// A vault's save lock held in a child process, as another server would hold it.
#pragma once

#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vault/save_lock.h"

namespace tavrin::testing {

// Held from construction (`held` says whether it was) until the guard goes.
class HeldByAnotherProcess {
public:
    explicit HeldByAnotherProcess(const std::string& vault) {
        if (::pipe(held_) != 0 || ::pipe(release_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(release_[1]);  // so that the parent's close ends the read below
            char byte = 1;
            VaultSaveLock lock(vault);
            if (::write(held_[1], &byte, 1) != 1) ::_exit(1);
            (void)::read(release_[0], &byte, 1);
            ::_exit(0);
        }
        char byte = 0;
        held = pid_ > 0 && ::read(held_[0], &byte, 1) == 1;
    }
    ~HeldByAnotherProcess() {
        ::close(release_[1]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        for (int fd : {held_[0], held_[1], release_[0]}) ::close(fd);
    }
    HeldByAnotherProcess(const HeldByAnotherProcess&) = delete;
    HeldByAnotherProcess& operator=(const HeldByAnotherProcess&) = delete;
    bool held = false;

private:
    int held_[2] = {-1, -1}, release_[2] = {-1, -1};
    pid_t pid_ = -1;
};

}  // namespace tavrin::testing
