/*
 * Turns the process's environment into plain values and decides from them where configuration
 * lives and which mode to start in; config_folder and choose_mode read no global state, only what
 * they are given.
 */
#include "app/launch.h"

#include <algorithm>
#include <filesystem>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace tavrin {

namespace {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> passwd_home_of_real_user() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the record did not fit: the buffer doubles, 16384 to 32768 and so on, until
        // it reaches 1 MiB, after which the error returns nothing.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_dir) return std::nullopt;
        return std::string(found->pw_dir);
    }
}

}  // namespace

LaunchEnvironment process_launch_environment() {
    // The lookup is passed uncalled, so the password database is read only if config_folder needs
    // it.
    return LaunchEnvironment{env_text("XDG_CONFIG_HOME"), env_text("HOME"), passwd_home_of_real_user};
}

std::string config_folder(const LaunchEnvironment& env) {
    std::filesystem::path user_config;
    // A relative XDG_CONFIG_HOME such as "cfg" is ignored in favour of the home directory.
    if (env.xdg_config_home && !env.xdg_config_home->empty() && env.xdg_config_home->front() == '/') {
        user_config = *env.xdg_config_home;
    } else {
        std::optional<std::string> home;
        if (env.home && !env.home->empty()) {
            home = env.home;
        } else if (env.passwd_home) {
            home = env.passwd_home();
            if (home && home->empty()) home.reset();
        }
        // With no home at all the result is "./tavrin", relative to the working directory.
        user_config = home ? std::filesystem::path(*home) / ".config" : std::filesystem::path(".");
    }
    return (user_config / "tavrin").string();
}

LaunchMode choose_mode(const std::vector<std::string>& args) {
    LaunchMode mode;
    mode.mcp = !args.empty() && args.front() == "mcp";
    mode.read_write = std::find(args.begin(), args.end(), "--read-write") != args.end();
    return mode;
}

}  // namespace tavrin
