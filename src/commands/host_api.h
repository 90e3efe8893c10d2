// The command layer's view of the window host. The host implements `Host`; the
// command layer never touches GTK. Tests replace `Host` with a recording fake.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin {

class AppState;
struct StepServices;  // engine/step_services.h

struct FolderDialog {
    std::string title;
    std::optional<std::string> start_dir;
};

struct SaveDialog {
    std::string title;
    std::optional<std::string> start_dir;
    std::string file_name;
    std::string filter_name;                 // e.g. "JSON"
    std::vector<std::string> filter_patterns;  // e.g. {"*.json"}
};

class Host {
public:
    virtual ~Host() = default;
    // Sends a named event with a JSON payload (JSON text) to every listener.
    // Safe to call from any thread.
    virtual void emit_event(std::string_view name, std::string_view payload_json) = 0;
    // Native dialogs; nullopt when the user cancels. Called off the main thread,
    // they block until the user answers.
    virtual std::optional<std::string> pick_folder(const FolderDialog& dialog) = 0;
    virtual std::optional<std::string> pick_save_file(const SaveDialog& dialog) = 0;
    // What the steps of a run, and the desktop commands, reach the outside through.
    virtual const StepServices& step_services() = 0;
    // Called by a CallKind::at_change command where it comes to change the
    // vault: returns when the ordering rule (commands/call_order.h) lets that
    // change start. A host that runs one call at a time has nothing to wait for.
    virtual void take_turn() {}
};

// One reply to one command call: a JSON text on success, an error text otherwise.
struct Reply {
    bool ok = false;
    std::string body;
};
using Responder = std::function<void(Reply)>;

}  // namespace tavrin
