// bindfs showing `source` at `mount_point` with the given options, for tests
// (see support/fuse_mount.h).
#pragma once

#include <string>
#include <vector>

#include "support/fuse_mount.h"

namespace tavrin::testing {

// Builds the bindfs command line and hands it to FuseMount, which runs it as a child and waits for
// the mount.
class BindfsMount : public FuseMount {
public:
    // `mount_point` goes in twice: once as the last argument and once so FuseMount can wait until
    // the mount table lists it.
    BindfsMount(const std::string& source, const std::string& mount_point, std::vector<std::string> options)
        : FuseMount(args(source, mount_point, std::move(options)), mount_point) {}

private:
    static std::vector<std::string> args(const std::string& source, const std::string& mount_point,
                                         std::vector<std::string> options) {
        // With -f bindfs stays in the foreground, so the forked child is the server that FuseMount
        // signals and waits on.
        std::vector<std::string> out{"bindfs", "-f"};
        out.insert(out.end(), options.begin(), options.end());
        // With options {"-r"}, source "/s" and mount point "/m" the result is {"bindfs", "-f",
        // "-r", "/s", "/m"}.
        out.push_back(source);
        out.push_back(mount_point);
        return out;
    }
};

}  // namespace tavrin::testing
