// Whole-file helpers for tests: write (making parent folders), read, and look.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace tavrin::testing {

inline void put(const std::string& path, const std::string& text) {
    // Parent folders are made first so the write below can open its path; this overload throws if
    // they cannot be made.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is flushed and closed at the end of this statement, and a failed open
    // or write is not reported.
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened reads as an empty string, just like an empty file.
    s << in.rdbuf();
    return s.str();
}

inline bool exists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace tavrin::testing
