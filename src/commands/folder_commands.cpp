/*
 * Commands that list, create, rename and delete the folders directly under the vault directory,
 * each answering with the fresh list of folder names as a JSON array. Names are validated, then
 * trimmed of white space before being joined to the vault path. Rename and delete hold a
 * VaultSaveLock while they check and change the folder, so no shortcut save runs between those
 * steps; create takes no lock.
 */
#include <filesystem>
#include <sys/stat.h>

#include "commands/commands.h"
#include "core/fs.h"
#include "core/sys_error.h"
#include "core/utf8.h"
#include "vault/names.h"
#include "vault/save_lock.h"
#include "vault/store.h"

namespace tavrin {

namespace {

// Builds the reply every folder command ends with: the names list_subfolders gives for the vault,
// in the order it gives them, as a JSON array of strings.
Reply folder_list(const std::string& vault) {
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& name : list_subfolders(vault)) arr.push_back(name);
    return reply_ok(json::dump(arr));
}

}  // namespace

Reply cmd_list_folders(CommandEnv& env, const Args&) { return folder_list(env.state.vault_dir()); }

Reply cmd_create_vault_folder(CommandEnv& env, const Args& args) {
    std::string name;
    if (auto e = args.string("name", name); !e) return reply_error(e.error());
    std::string vault = env.state.vault_dir();
    // Validation sees the name as sent; white space is trimmed only when the path is joined.
    if (auto valid = validate_folder_name(name); !valid) return reply_error(valid.error());
    std::string folder = join_path(vault, trim_white_space(name));
    if (auto made = make_dirs(folder, 0777); !made) return reply_error("failed to create folder: " + made.error());
    return folder_list(vault);
}

Reply cmd_rename_vault_folder(CommandEnv& env, const Args& args) {
    std::string old_name, new_name;
    if (auto e = args.string("oldName", old_name); !e) return reply_error(e.error());
    if (auto e = args.string("newName", new_name); !e) return reply_error(e.error());
    std::string vault = env.state.vault_dir();
    if (auto valid = validate_folder_name(old_name); !valid) return reply_error(valid.error());
    if (auto valid = validate_folder_name(new_name); !valid) return reply_error(valid.error());
    std::string from = join_path(vault, trim_white_space(old_name));
    std::string to = join_path(vault, trim_white_space(new_name));
    // A save between its reading and its last write would write the folder's
    // shortcuts back under the old name.
    VaultSaveLock save_lock(vault, false);
    // If the lock cannot be taken, nothing is checked or renamed and the lock's error is the
    // reply.
    if (!save_lock.status()) return reply_error(save_lock.status().error());
    if (!is_folder(from)) return reply_error("folder '" + old_name + "' not found");
    struct stat st;
    // Any entry at the target, a file as well as a folder, refuses the rename, since rename(2)
    // would otherwise replace an empty folder standing there.
    if (::stat(to.c_str(), &st) == 0) return reply_error("folder '" + new_name + "' already exists");
    if (::rename(from.c_str(), to.c_str()) != 0)
        return reply_error("failed to rename folder: " + sys_error_text(errno));
    return folder_list(vault);
}

Reply cmd_delete_vault_folder(CommandEnv& env, const Args& args) {
    std::string name;
    if (auto e = args.string("name", name); !e) return reply_error(e.error());
    std::string vault = env.state.vault_dir();
    if (auto valid = validate_folder_name(name); !valid) return reply_error(valid.error());
    std::string_view trimmed = trim_white_space(name);
    // Compared after trimming, so the default folder's name padded with spaces is refused too.
    if (trimmed == kStarterCategory)
        return reply_error("cannot delete the default folder '" + kStarterCategory + "'");
    std::string folder = join_path(vault, trimmed);
    // A save between its reading and its last write would bring the folder back.
    VaultSaveLock save_lock(vault, false);
    if (!save_lock.status()) return reply_error(save_lock.status().error());
    if (!is_folder(folder)) return reply_error("folder '" + name + "' not found");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);  // removes links themselves, never their targets
    // The error_code carries the errno value, turned into text the same way as in the rename.
    if (ec) return reply_error("failed to delete folder: " + sys_error_text(ec.value()));
    return folder_list(vault);
}

}  // namespace tavrin
