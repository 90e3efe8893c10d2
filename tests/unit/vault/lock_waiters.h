// Seeing, without timing, that someone waits for a vault's save lock: the
// kernel lists blocked flock waiters in /proc/locks ("-> FLOCK") by the lock
// file's device and inode.
#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>

namespace tavrin::testing {

inline bool has_lock_waiter(const std::string& lock_file) {
    struct stat st;
    if (::stat(lock_file.c_str(), &st) != 0) return false;
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find("-> FLOCK") != std::string::npos && line.find(id) != std::string::npos) return true;
    return false;
}

// Polls until a waiter shows; false after 10 s (a broken lock, not a slow machine).
inline bool wait_for_lock_waiter(const std::string& lock_file) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!has_lock_waiter(lock_file)) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tavrin::testing
