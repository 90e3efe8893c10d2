// Start-up decisions: the configuration folder and the mode chosen by the command line.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

struct LaunchEnvironment {
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> home;
    // The password database's home directory of the real user; asked only when
    // HOME does not answer.
    std::function<std::optional<std::string>()> passwd_home;
};

// The process's own environment and password database.
LaunchEnvironment process_launch_environment();

// "<user configuration directory>/tavrin", the directory being an absolute
// XDG_CONFIG_HOME, else "<home>/.config", else the working directory.
std::string config_folder(const LaunchEnvironment& env);

struct LaunchMode {
    bool mcp = false;
    bool read_write = false;
};

// MCP mode when the first argument is exactly "mcp"; read-write when any
// argument is exactly "--read-write". `args` excludes the program name.
LaunchMode choose_mode(const std::vector<std::string>& args);

}  // namespace tavrin
