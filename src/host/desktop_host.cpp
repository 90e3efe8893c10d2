#include "host/desktop_host.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "actions/catalogue.h"
#include "commands/console_log.h"
#include "commands/dispatcher.h"
#include "engine/clipboard.h"
#include "engine/step_services.h"
#include "gtk/gtk_clipboard.h"
#include "gtk/main_context.h"
#include "host/host_config.h"
#include "host/paint_mode.h"
#include "host/threads.h"
#include "host/window_host.h"
#include "vault/app_state.h"

namespace tavrin {

namespace {

int fatal(const std::string& message) {
    std::fprintf(stderr, "tavrin: %s\n", message.c_str());
    return 1;
}

// Run once by the window host: starts the vault watcher on the vault folder.
void setup_hook(AppState& state, Host& host) {
    // The host outlives the watcher: both live until the process ends.
    state.restart_watcher(vault_event_sink(host));
}

}  // namespace

int run_desktop_host(const std::string& config_dir) {
    // Before the first thread: it changes the environment WebKit reads.
    choose_paint_mode();
    // The configuration is built on a thread of its own with a fixed stack.
    std::optional<Result<HostConfig>> built;
    const auto thread = start_thread(kThreadStack, [&built] { built.emplace(build_host_config()); });
    if (!thread) return fatal("unable to create thread with 8MiB stack");
    pthread_join(*thread, nullptr);
    if (!built) return fatal("the generated host configuration failed during its creation");
    if (!built->ok())
        return fatal("the generated host configuration failed during its creation: " + built->error());
    const HostConfig config = std::move(built->value());
    // The page asks for its files while the window is still coming up: have
    // them decompressed by then, off the main thread that answers it. Without
    // this thread each request decompresses its own file.
    if (const auto warm = start_thread(kThreadStack, [assets = config.assets] { assets.decompress_all(); }))
        pthread_detach(*warm);

    auto state = std::make_unique<AppState>(config_dir, action_title);
    // The page's first listing is answered from a reading made meanwhile.
    if (const auto ahead = start_thread(kThreadStack, [s = state.get()] { s->read_ahead(); })) pthread_detach(*ahead);
    auto services = std::make_unique<StepServices>(default_step_services());
    // Copies run on the window's loop, which keeps serving the copied text.
    services->clipboard = make_gtk_clipboard([](std::function<void()> task) {
        post_and_wait(g_main_context_default(), std::move(task), kGtkAnswerLimit);
    });

    auto host = std::make_unique<WindowHost>();
    host->register_dialog_service();
    host->manage(*state);
    host->use_step_services(*services);
    host->set_setup_hook(setup_hook);
    host->set_invoke_handler(invoke_handler);
    if (auto window = host->build(config); !window)
        return fatal("error while running the application: " + window.error());
    // The host, the state and the services live until the process ends.
    state.release();
    services.release();
    host.release()->run();
}

}  // namespace tavrin
