#include "commands/commands.h"
#include "commands/console_log.h"
#include "core/fs.h"
#include "core/sys_error.h"
#include "engine/desktop.h"
#include "vault/guarded_file.h"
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
    std::string vault = env.state.vault_dir();
    return vault_info(vault, join_path(join_path(vault, "<Folder>"), "<shortcut>.tv"));
}

Reply cmd_choose_vault_dir(CommandEnv& env, const Args&) {
    FolderDialog dialog;
    dialog.title = "Choose Tavrin vault";
    dialog.start_dir = env.state.vault_dir();
    std::optional<std::string> chosen = env.host.pick_folder(dialog);
    if (!chosen) return reply_null();
    const std::string folder = *chosen;
    // The switch itself takes its place among the calls (CallKind::at_change).
    env.host.take_turn();
    if (auto st = env.state.switch_vault(folder, vault_event_sink(env.host)); !st) return reply_error(st.error());
    return vault_info(folder, join_path(folder, "shortcuts.json"));
}

Reply cmd_open_vault_location(CommandEnv& env, const Args&) {
    std::string vault = env.state.vault_dir();
    if (auto made = make_dirs(vault, 0777); !made) return reply_error(made.error());
    if (auto opened = open_with_default_app(env.host.step_services(), display_path(vault)); !opened)
        return reply_error(opened.error());
    return reply_null();
}

Reply cmd_export_vault(CommandEnv& env, const Args&) {
    std::vector<Shortcut> list = load_shortcuts(env.state);
    SaveDialog dialog;
    dialog.title = "Export Tavrin vault";
    dialog.file_name = "tavrin-shortcuts.json";
    std::optional<std::string> path = env.host.pick_save_file(dialog);
    if (!path) return reply_null();
    // Written beside the file and renamed over it: an earlier export stays
    // whole until the new one is (a full disk fails only the new one). A link
    // keeps pointing at the file it names.
    if (auto wrote = write_file_atomic(write_target(*path), serialize_shortcuts_pretty(list), 0666); !wrote)
        return reply_error("failed to write " + display_path(*path) + ": " + wrote.error());
    return reply_ok(json::dump(nlohmann::json(display_path(*path))));
}

}  // namespace tavrin
