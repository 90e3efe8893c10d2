/*
 * Page commands that pass a URL or text to the desktop through the host's step services, answering
 * null on success and otherwise the error text.
 */
#include "commands/commands.h"
#include "engine/desktop.h"

namespace tavrin {

Reply cmd_open_external(CommandEnv& env, const Args& args) {
    std::string url;
    // A missing url fails here, before any desktop service runs.
    if (auto e = args.string("url", url); !e) return reply_error(e.error());
    if (auto opened = open_with_default_app(env.host.step_services(), url); !opened) return reply_error(opened.error());
    return reply_null();
}

Reply cmd_copy_to_clipboard(CommandEnv& env, const Args& args) {
    std::string text;
    if (auto e = args.string("text", text); !e) return reply_error(e.error());
    if (auto copied = copy_to_clipboard(env.host.step_services(), text); !copied) return reply_error(copied.error());
    return reply_null();
}

}  // namespace tavrin
