/*
 * Assembles the real services: a thread sleep, run_captured for child processes, the clipboard
 * module, xdg-open waited on for opening targets, and curl-built HTTP clients.
 */
#include "engine/step_services.h"

#include <thread>

namespace tavrin {

StepServices default_step_services() {
    StepServices services;
    services.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    services.run_process = run_captured;
    services.clipboard = make_module_clipboard();
    services.open = [](const std::string& target) { return run_and_wait("xdg-open", {target}); };
    services.http_client = http::make_curl_client;
    return services;
}

}  // namespace tavrin
