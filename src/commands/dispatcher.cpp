#include "commands/dispatcher.h"

#include <array>
#include <exception>
#include <utility>

#include "commands/commands.h"

namespace tavrin {

namespace {

using Body = Reply (*)(CommandEnv&, const Args&);

constexpr std::array<std::pair<std::string_view, Body>, 19> kCommands{{
    {"get_shortcuts", cmd_get_shortcuts},
    {"save_shortcut", cmd_save_shortcut},
    {"delete_shortcut", cmd_delete_shortcut},
    {"run_shortcut_by_id", cmd_run_shortcut_by_id},
    {"run_shortcut_step_by_id", cmd_run_shortcut_step_by_id},
    {"run_shortcut_step_with_state", cmd_run_shortcut_step_with_state},
    {"list_folders", cmd_list_folders},
    {"create_vault_folder", cmd_create_vault_folder},
    {"rename_vault_folder", cmd_rename_vault_folder},
    {"delete_vault_folder", cmd_delete_vault_folder},
    {"get_vault_info", cmd_get_vault_info},
    {"choose_vault_dir", cmd_choose_vault_dir},
    {"open_vault_location", cmd_open_vault_location},
    {"export_vault", cmd_export_vault},
    {"get_secure_variables", cmd_get_secure_variables},
    {"save_secure_variables", cmd_save_secure_variables},
    {"open_external", cmd_open_external},
    {"copy_to_clipboard", cmd_copy_to_clipboard},
    {"log_to_host", cmd_log_to_host},
}};

}  // namespace

bool is_command_name(std::string_view name) {
    for (const auto& [n, body] : kCommands)
        if (n == name) return true;
    return false;
}

bool invoke_handler(AppState& state, Host& host, std::string_view name, const nlohmann::json& args,
                    const Responder& respond) {
    Body body = nullptr;
    for (const auto& [n, b] : kCommands)
        if (n == name) body = b;
    if (!body) return false;

    // Exactly one answer, whatever the body does.
    Reply reply;
    try {
        CommandEnv env{state, host};
        Args a(name, args);
        reply = body(env, a);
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
