// The window host: one GTK window with a WebKit view showing the embedded
// front end under the app's own origin, the script bridge, the command calls
// (run on worker threads), events to the page and the native dialogs. What the
// bridge's messages mean is host/bridge_protocol.h; this is its GTK side.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/host_api.h"
#include "core/result.h"
#include "host/host_config.h"

namespace tavrin {

class AppState;

using SetupHook = std::function<void(AppState&, Host&)>;
using InvokeHandler =
    std::function<bool(AppState&, Host&, std::string_view, const nlohmann::json&, const Responder&)>;

class WindowHost final : public Host {
public:
    WindowHost();
    ~WindowHost() override;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Set-up, in this order, before build().
    void register_dialog_service();
    void manage(AppState& state);
    // Kept by reference: it outlives the host.
    void use_step_services(const StepServices& services);
    void set_setup_hook(SetupHook hook);
    void set_invoke_handler(InvokeHandler handler);
    // Opens the display and creates the window and its view; runs the setup
    // hook. Fails when the application cannot be built.
    Status build(const HostConfig& config);
    // Shows the window, loads the page and runs the event loop until the
    // window closes; then ends the process, with status 1 when the close gave
    // up waiting for the page or the calls.
    [[noreturn]] void run();

    // Host
    void emit_event(std::string_view name, std::string_view payload_json) override;
    std::optional<std::string> pick_folder(const FolderDialog& dialog) override;
    std::optional<std::string> pick_save_file(const SaveDialog& dialog) override;
    const StepServices& step_services() override;
    void take_turn() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin
