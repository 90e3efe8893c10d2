#include "host/asset_scope.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/bridge_protocol.h"

namespace tavrin {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// realpath resolves ".", ".." and every symbolic link. It fails for a path that does not exist, so
// such a file counts as not found and such an entry matches nothing.
std::optional<std::string> canonical(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

// Matches only paths strictly below dir, not the directory itself. The separator check keeps
// "/home/ab/x" from matching "/home/a". With "/" any absolute path longer than "/" matches.
bool inside(const std::string& file, const std::string& dir) {
    if (dir == "/") return file.size() > 1 && file[0] == '/';
    return file.size() > dir.size() + 1 && file.compare(0, dir.size(), dir) == 0 && file[dir.size()] == '/';
}

// Whether a canonical file path matches one scope entry ("<dir>/**" or an exact file).
bool in_scope(const std::string& file, const std::vector<std::string>& scope, const std::string& home) {
    // entry is a copy, so expanding $HOME and stripping the suffix leave the configured list
    // unchanged.
    for (std::string entry : scope) {
        if (entry.rfind("$HOME", 0) == 0) {
            // Without a home directory, $HOME entries are skipped rather than resolved from the
            // root.
            if (home.empty()) continue;
            entry = home + entry.substr(5);
        }
        bool recursive = false;
        if (entry.size() >= 3 && entry.compare(entry.size() - 3, 3, "/**") == 0) {
            entry.resize(entry.size() - 3);
            recursive = true;
            if (entry.empty()) entry = "/";
        }
        // The entry is canonicalised too, so a scope directory reached through a link compares
        // with the resolved file path. An entry that does not exist is skipped.
        auto dir = canonical(entry);
        if (!dir) continue;
        if (recursive ? inside(file, *dir) : file == *dir) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // A '%' needs two characters after it: in "a%2", i+2 equals the size, so the decode fails.
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For example, "%2F" gives 2*16+15 = 47, which is '/'.
        const char c = static_cast<char>(hi * 16 + lo);
        // An encoded NUL is rejected because the path later goes to C calls that would stop at it.
        if (c == '\0') return std::nullopt;
        out.push_back(c);
        i += 2;
    }
    return out;
}

std::string asset_url(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "asset://localhost/";
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' ||
                           c == '(' || c == ')';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> asset_path_from_url(std::string_view url) {
    constexpr std::string_view prefix = "asset://localhost/";
    if (url.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = url.substr(prefix.size());
    // When neither character is found, npos keeps the whole rest.
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto path = percent_decode(rest);
    // The decoded path must be absolute; the leading %2F that asset_url writes decodes to that
    // '/'.
    if (!path || path->empty() || (*path)[0] != '/') return std::nullopt;
    return path;
}

std::optional<std::string> app_asset_path_from_url(std::string_view url) {
    if (!on_app_origin(url)) return std::nullopt;
    // Starting one character before the end of kAppOrigin keeps the path's leading '/'.
    std::string_view rest = url.substr(kAppOrigin.size() - 1);  // from the path's "/"
    rest = rest.substr(0, rest.find_first_of("?#"));
    return percent_decode(rest);
}

ScopedFile open_scoped_file(const std::string& path, const std::vector<std::string>& scope,
                            const std::string& home) {
    ScopedFile out;
    // A relative path keeps the default status, not_found.
    if (path.empty() || path[0] != '/') return out;
    const auto canon = canonical(path);
    if (!canon) return out;
    if (!in_scope(*canon, scope, home)) {
        out.status = AssetStatus::forbidden;
        return out;
    }
    // O_NOFOLLOW refuses a final component that became a link after realpath. O_NONBLOCK keeps the
    // open from hanging on a FIFO that has no writer.
    const int fd = ::open(canon->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return out;
    struct stat st {};
    // Check the file actually opened: a component swapped for a link after the
    // first check shows up here.
    char link[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    // readlink does not add a NUL terminator, so the string below is built from the returned
    // length n.
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    // Directories, FIFOs and devices are refused here as forbidden, after the open.
    if (::fstat(fd, &st) != 0 || n <= 0 || !S_ISREG(st.st_mode) ||
        !in_scope(std::string(link, static_cast<std::size_t>(n)), scope, home)) {
        ::close(fd);
        out.status = AssetStatus::forbidden;
        return out;
    }
    // Reads must block like any file read once the open is done.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    out.status = AssetStatus::ok;
    out.fd = fd;
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.path = *canon;
    return out;
}

std::string home_directory() {
    // A non-empty HOME is used as it is, even if the password entry differs; an empty HOME falls
    // through to the password database.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    struct passwd pw {};
    struct passwd* res = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir && *res->pw_dir)
        return res->pw_dir;
    // An empty result makes every $HOME scope entry match nothing.
    return {};
}

}  // namespace tavrin
