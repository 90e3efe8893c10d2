// A tmpfs of a few pages on a scratch folder, for writes that run out of space
// part-way; detached when it goes, even while a file in it is still open.
// Mounting needs the right to (root in a namespace that allows it): where it
// is missing, mounted() is false and why_not() says so.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>

#include "support/temp_dir.h"

namespace tavrin::testing {

class TinyDisk {
public:
    explicit TinyDisk(std::size_t bytes) {
        const std::string options = "size=" + std::to_string(bytes);
        if (dir_.path().empty()) {
            why_not_ = "no scratch folder";
        } else if (::mount("tavrin-tiny", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            why_not_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        }
    }
    ~TinyDisk() {
        if (mounted_) (void)::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_{"tavrin-disk"};
    bool mounted_ = false;
    std::string why_not_;
};

}  // namespace tavrin::testing
