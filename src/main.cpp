// Start-up: configuration folder, command line, and the choice between the
// desktop window (loaded from its module) and the MCP server.
#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

#include "actions/catalogue.h"
#include "core/crash_trace.h"
#include "core/modules.h"
#include "core/utf8.h"
#include "engine/step_services.h"
#include "app/launch.h"
#include "mcp/server.h"
#include "vault/app_state.h"

namespace {

void complain(const std::string& message) {
    std::string line = "tavrin: " + message + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    tavrin::install_crash_trace();
    // A closed client pipe must surface as a write error, never as a signal death.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string config_dir = tavrin::config_folder(tavrin::process_launch_environment());

    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        if (!tavrin::is_valid_utf8(arg)) {
            complain(i == 0 ? std::string("the program name is not valid UTF-8")
                            : "argument " + std::to_string(i) + " is not valid UTF-8");
            return 2;
        }
        if (i > 0) args.push_back(arg);
    }

    const tavrin::LaunchMode mode = tavrin::choose_mode(args);
    if (mode.mcp) {
        int status = 0;
        {
            tavrin::AppState state(config_dir, tavrin::action_title);
            const tavrin::StepServices services = tavrin::default_step_services();
            status = tavrin::run_mcp_server(state, mode.read_write, services);
        }
        return status;
    }
    // The window's libraries live in a module, so that MCP mode never loads them.
    const auto entry = tavrin::module_symbol(tavrin::kDesktopModule, tavrin::kDesktopEntry);
    if (!entry) {
        complain("cannot start the desktop window: " + entry.error());
        return 1;
    }
    return reinterpret_cast<tavrin::DesktopEntry>(*entry)(config_dir.c_str());
}
