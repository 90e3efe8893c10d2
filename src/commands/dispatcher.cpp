/*
 * Maps each command name to its body and call kind through one constant table. invoke_handler
 * finds the row, runs the body with an environment and Args built for this call, and hands the
 * single Reply to the responder; command_kind answers the host's scheduler from the same table.
 */
#include "commands/dispatcher.h"

#include <array>
#include <exception>

#include "commands/commands.h"

namespace tavrin {

namespace {

using Body = Reply (*)(CommandEnv&, const Args&);

struct Command {
    std::string_view name;
    Body body;
    CallKind kind;
};

using enum CallKind;

// Lookups take the first row with a name, so names must stay unique; the six serial rows are the
// shortcut-list commands.
constexpr std::array<Command, 19> kCommands{{
    {"get_shortcuts", cmd_get_shortcuts, serial},
    {"save_shortcut", cmd_save_shortcut, serial},
    {"delete_shortcut", cmd_delete_shortcut, serial},
    {"run_shortcut_by_id", cmd_run_shortcut_by_id, serial},
    {"run_shortcut_step_by_id", cmd_run_shortcut_step_by_id, serial},
    {"run_shortcut_step_with_state", cmd_run_shortcut_step_with_state, serial},
    {"list_folders", cmd_list_folders, parallel},
    {"create_vault_folder", cmd_create_vault_folder, parallel},
    {"rename_vault_folder", cmd_rename_vault_folder, at_start},
    {"delete_vault_folder", cmd_delete_vault_folder, at_start},
    {"get_vault_info", cmd_get_vault_info, parallel},
    {"choose_vault_dir", cmd_choose_vault_dir, at_change},
    {"open_vault_location", cmd_open_vault_location, parallel},
    {"export_vault", cmd_export_vault, parallel},
    {"get_secure_variables", cmd_get_secure_variables, parallel},
    {"save_secure_variables", cmd_save_secure_variables, parallel},
    {"open_external", cmd_open_external, parallel},
    {"copy_to_clipboard", cmd_copy_to_clipboard, parallel},
    {"log_to_host", cmd_log_to_host, parallel},
}};

const Command* find_command(std::string_view name) {
    for (const Command& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace

CallKind command_kind(std::string_view name) {
    const Command* c = find_command(name);
    // An unknown name is scheduled as parallel; invoke_handler then refuses it anyway.
    return c ? c->kind : CallKind::parallel;
}

bool invoke_handler(AppState& state, Host& host, std::string_view name, const nlohmann::json& args,
                    const Responder& respond) {
    const Command* command = find_command(name);
    // Unknown names return before respond is touched, leaving the caller to answer the call.
    if (!command) return false;

    // Exactly one answer, whatever the body does.
    Reply reply;
    try {
        CommandEnv env{state, host};
        Args a(name, args);
        reply = command->body(env, a);
    } catch (const std::exception& e) {
        reply = reply_error(std::string("internal error: ") + e.what());
    } catch (...) {
        reply = reply_error("internal error");
    }
    try {
        respond(std::move(reply));
    } catch (...) {
        // A responder that throws must not take the calling thread down.
    }
    return true;
}

}  // namespace tavrin
