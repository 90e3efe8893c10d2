#include "commands/commands.h"
#include "core/fs.h"
#include "core/sys_error.h"
#include "vault/store.h"

namespace tavrin {

namespace {

Reply vault_info(const std::string& vault, std::string_view shortcuts_path) {
    nlohmann::ordered_json info = nlohmann::ordered_json::object();
    info["vaultDir"] = display_path(vault);
    info["shortcutsPath"] = display_path(shortcuts_path);
    return reply_ok(json::dump(info));
}

}  // namespace

Reply cmd_get_vault_info(CommandEnv& env, const Args&) {
    std::string vault = vault_dir(env.state);
    return vault_info(vault, join_path(join_path(vault, "<Folder>"), "<shortcut>.tv"));
}

Reply cmd_export_vault(CommandEnv& env, const Args&) {
    std::vector<Shortcut> list = load_vault(vault_dir(env.state));
    SaveDialog dialog;
    dialog.title = "Export Tavrin vault";
    dialog.file_name = "tavrin-shortcuts.json";
    std::optional<std::string> path = env.host.pick_save_file(dialog);
    if (!path) return reply_null();
    if (int err = write_file(*path, serialize_shortcuts_pretty(list), 0666)) return reply_error(sys_error_text(err));
    return reply_ok(json::dump(nlohmann::json(display_path(*path))));
}

}  // namespace tavrin
