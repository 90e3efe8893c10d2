// Command bodies. Each answers one Reply; the dispatcher reads nothing itself.
#pragma once

#include <string>
#include <vector>

#include "commands/args.h"
#include "commands/host_api.h"
#include "vault/app_state.h"

namespace tavrin {

struct CommandEnv {
    AppState& state;
    Host& host;
};

inline Reply reply_ok(std::string json_text) { return Reply{true, std::move(json_text)}; }
inline Reply reply_null() { return Reply{true, "null"}; }
inline Reply reply_error(std::string text) { return Reply{false, std::move(text)}; }

// Shortcut list.
Reply cmd_get_shortcuts(CommandEnv& env, const Args& args);
Reply cmd_save_shortcut(CommandEnv& env, const Args& args);
Reply cmd_delete_shortcut(CommandEnv& env, const Args& args);
// What a save does to the list: `incoming`, its step count made its
// actionsCount, replaces the first shortcut of its id, or else goes last.
void put_shortcut(std::vector<Shortcut>& list, Shortcut incoming);
// Runs.
Reply cmd_run_shortcut_by_id(CommandEnv& env, const Args& args);
Reply cmd_run_shortcut_step_by_id(CommandEnv& env, const Args& args);
Reply cmd_run_shortcut_step_with_state(CommandEnv& env, const Args& args);
// Vault folders.
Reply cmd_list_folders(CommandEnv& env, const Args& args);
Reply cmd_create_vault_folder(CommandEnv& env, const Args& args);
Reply cmd_rename_vault_folder(CommandEnv& env, const Args& args);
Reply cmd_delete_vault_folder(CommandEnv& env, const Args& args);
// Vault location and export.
Reply cmd_get_vault_info(CommandEnv& env, const Args& args);
Reply cmd_choose_vault_dir(CommandEnv& env, const Args& args);
Reply cmd_open_vault_location(CommandEnv& env, const Args& args);
Reply cmd_export_vault(CommandEnv& env, const Args& args);
// Secure variables.
Reply cmd_get_secure_variables(CommandEnv& env, const Args& args);
Reply cmd_save_secure_variables(CommandEnv& env, const Args& args);
// Desktop services.
Reply cmd_open_external(CommandEnv& env, const Args& args);
Reply cmd_copy_to_clipboard(CommandEnv& env, const Args& args);
// Logging.
Reply cmd_log_to_host(CommandEnv& env, const Args& args);

}  // namespace tavrin
