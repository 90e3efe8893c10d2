// A fake `xdg-open` first on PATH that records its arguments and exits with
// $FAKE_XDG_STATUS. PATH is put back and the status cleared when it goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"

namespace tavrin::testing {

class FakeOpener {
public:
    // The script goes into the folder `bin` (made if missing), its calls into the file `log`.
    FakeOpener(std::string bin, std::string log) : bin_(std::move(bin)), log_(std::move(log)) {
        put(bin_ + "/xdg-open",
            "#!/bin/sh\nprintf '%s\\0' \"$@\" >> '" + log_ + "'\nexit ${FAKE_XDG_STATUS:-0}\n");
        std::filesystem::permissions(bin_ + "/xdg-open", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        old_path_ = path ? path : "";
        put_first_on_path();
        ::unsetenv("FAKE_XDG_STATUS");
    }
    ~FakeOpener() {
        ::setenv("PATH", old_path_.c_str(), 1);
        ::unsetenv("FAKE_XDG_STATUS");
    }
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    // Puts the fake first on PATH again, after a test pointed PATH elsewhere.
    void put_first_on_path() const { ::setenv("PATH", (bin_ + ":" + old_path_).c_str(), 1); }

    // Arguments of every call since the last look, in order.
    std::vector<std::string> opened() const {
        const std::string log = get(log_);
        std::vector<std::string> args;
        std::size_t start = 0;
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i] == '\0') {
                args.push_back(log.substr(start, i - start));
                start = i + 1;
            }
        }
        std::error_code ec;
        std::filesystem::remove(log_, ec);
        return args;
    }

private:
    std::string bin_, log_, old_path_;
};

}  // namespace tavrin::testing
