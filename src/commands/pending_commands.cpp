/*
 * Four commands that ignore their arguments and answer each call with the error text "not
 * available yet".
 */
#include "commands/commands.h"

namespace tavrin {

Reply cmd_choose_vault_dir(CommandEnv&, const Args&) { return reply_error("not available yet"); }
Reply cmd_open_vault_location(CommandEnv&, const Args&) { return reply_error("not available yet"); }
Reply cmd_open_external(CommandEnv&, const Args&) { return reply_error("not available yet"); }
Reply cmd_copy_to_clipboard(CommandEnv&, const Args&) { return reply_error("not available yet"); }

}  // namespace tavrin
