// Descriptor plumbing for the MCP tests, with the shared scratch folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace tavrin::testing {

// An unlinked temporary file holding `data`, positioned at its start.
inline int file_with(const std::string& data) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin-mcp-io-XXXXXX").string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return -1;
    ::unlink(tmpl.c_str());
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

inline std::string read_all(int fd) {
    ::lseek(fd, 0, SEEK_SET);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace tavrin::testing
