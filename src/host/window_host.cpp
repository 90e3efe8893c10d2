/*
 * Builds and runs the app's one GTK window with its WebKit view, and routes every way of closing
 * to WindowClose. build() needs the setters called before it: it wraps invoke_handler and the
 * AppState into the command call, and run_queued_saves into the save runner, only when they are
 * set, and hands both to BridgeMessages. It then installs the app schemes, builds the view with
 * the bridge script and handler, builds the window, allows automation when asked, runs the setup
 * hook and starts loading. run() shows the window, runs the main loop until the close quits it,
 * and ends the process with the close's status.
 */
#include "host/window_host.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/version.h"
#include "gtk/main_context.h"
#include "host/app_schemes.h"
#include "host/asset_scope.h"
#include "host/bridge_intake.h"
#include "host/bridge_messages.h"
#include "host/bridge_protocol.h"
#include "host/bridge_script.h"
#include "host/file_dialogs.h"
#include "host/page_channel.h"
#include "host/save_folding.h"
#include "host/scripted_dialogs.h"
#include "host/threads.h"
#include "host/window_close.h"

namespace tavrin {

namespace {

// Plain getenv, in the EnvLookup form that automation_requested takes.
const char* process_env(const char* name) { return std::getenv(name); }

// Navigation stays on the app's own origin, and the page opens no windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A request with no URI, or one off the app origin, is ignored; TRUE tells WebKit the
        // decision is made here.
        if (!uri || !on_app_origin(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    // FALSE leaves every other decision to WebKit's default handling.
    return FALSE;
}

}  // namespace

struct WindowHost::Impl {
    // Lets the command call hand the WindowHost itself to invoke_handler.
    WindowHost* self = nullptr;
    const HostConfig* config = nullptr;
    AppState* state = nullptr;
    const StepServices* services = nullptr;
    SetupHook setup_hook;
    InvokeHandler invoke_handler;

    // Cleared on "destroy", so later readers find null pointers rather than a dead widget.
    HostWindow shown;                  // main thread
    std::atomic<bool> closing{false};  // set on the main thread, read by dialog calls
    FileDialogs dialogs{closing};
    PageChannel channel;
    std::unique_ptr<AppSchemes> schemes;
    CallScheduler scheduler;
    // Declared after `scheduler`, which its work hands calls to: members go in
    // reverse order, so the intake's thread has ended before the scheduler goes.
    BridgeIntake intake;
    // Constructed after, and destroyed before, the channel, intake, scheduler and dialogs it keeps
    // references to.
    BridgeMessages messages{channel, intake, scheduler, dialogs};
    // Holds references to all the members above, so it must stay declared after them.
    WindowClose close{shown, closing, dialogs, intake, scheduler, messages};

    void begin_close() { close.begin(); }
    // Builds the view with the bridge in it; false when the bridge cannot be registered.
    bool build_view(bool automation);
    void build_window(const HostConfig& config);
    void allow_automation();
};

bool WindowHost::Impl::build_view(bool automation) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The bridge script goes only into top frames whose URL starts with the app origin.
    const std::string origin_pattern = std::string(kAppOrigin) + "*";
    const char* allow[] = {origin_pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The detailed signal name picks out messages sent to the bridge handler alone.
    const std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandler);
    g_signal_connect(content, signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer p) -> gboolean {
                         auto* impl = static_cast<Impl*>(p);
                         // The view is null after "destroy"; then no URI is passed with the
                         // message.
                         const char* uri = impl->shown.view ? webkit_web_view_get_uri(impl->shown.view) : nullptr;
                         impl->messages.receive(value, reply, uri);
                         // TRUE tells WebKit the message is taken here, with its reply left to the
                         // messages object.
                         return TRUE;
                     }),
                     this);
    // Without the handler the bridge cannot work, so the content manager is dropped and build()
    // fails.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content, std::string(kBridgeHandler).c_str(), nullptr)) {
        g_object_unref(content);
        return false;
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    WebKitWebView* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(), "user-content-manager",
                     content, "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    // The view keeps its own references to the settings and content manager, so these can be
    // dropped.
    g_object_unref(settings);
    g_object_unref(content);
    shown.view = view;
    channel.attach(view);
    // The schemes must exist by now: build() creates them before calling build_view.
    schemes->attach(view);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // A null widget from "create" means no new view is made for the page's request.
    g_signal_connect(
        view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                         // Tells the channel each time a page load starts.
                         if (e == WEBKIT_LOAD_STARTED) static_cast<Impl*>(p)->channel.loading();
                     }),
                     this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
                         std::fputs("tavrin: the web process ended\n", stderr);
                     }),
                     nullptr);
    // window.close() from the page arrives here, on the same close path as the window's button.
    g_signal_connect(view, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer p) { static_cast<Impl*>(p)->begin_close(); }), this);
    return true;
}

void WindowHost::Impl::build_window(const HostConfig& cfg) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    shown.window = window;
    dialogs.set_parent(window);
    gtk_window_set_title(GTK_WINDOW(window), cfg.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(cfg.window.width),
                                static_cast<int>(cfg.window.height));
    // Only the minimum size is set; GDK_HINT_MIN_SIZE tells GTK to read just those fields.
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(cfg.window.min_width);
    hints.min_height = static_cast<int>(cfg.window.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (!cfg.icon_png.empty()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        // The icon is set only when the PNG bytes decode and the loader closes cleanly; otherwise
        // the window keeps its default icon.
        if (loader && gdk_pixbuf_loader_write(loader, cfg.icon_png.data(), cfg.icon_png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(GTK_WINDOW(window), icon);
        }
        if (loader) g_object_unref(loader);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shown.view));
    // Every way of closing keeps the window, hidden, until the accepted calls
    // have run: the close button, window.close() from the page (or the
    // automation session ending), SIGTERM and SIGINT.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                         static_cast<Impl*>(p)->begin_close();
                         // TRUE stops GTK from destroying the window, so it stays, hidden, while
                         // the close waits.
                         return TRUE;
                     }),
                     this);
    for (int number : {SIGTERM, SIGINT}) {
        g_unix_signal_add(
            number,
            [](gpointer p) -> gboolean {
                static_cast<Impl*>(p)->begin_close();
                // The source stays installed, so a repeated signal reaches begin_close again, and
                // begin_close does nothing the second time.
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         auto* impl = static_cast<Impl*>(p);
                         // The pointers are cleared and the dialogs, channel and schemes let go of
                         // the dying widgets before the close begins.
                         impl->shown = {};
                         impl->dialogs.set_parent(nullptr);
                         impl->channel.detach();
                         impl->schemes->attach(nullptr);
                         impl->begin_close();
                     }),
                     this);
}

// A driver attached with the opt-in: the session gets our one view.
void WindowHost::Impl::allow_automation() {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, "Tavrin");
                         // The session gets the app's name and version from core/version.h.
                         webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionPatch);
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer q) -> WebKitWebView* {
                                              // Every view the session asks for is the one shown
                                              // view, not a new one.
                                              return static_cast<Impl*>(q)->shown.view;
                                          }),
                                          p);
                     }),
                     this);
}

WindowHost::WindowHost() : impl_(std::make_unique<Impl>()) { impl_->self = this; }

WindowHost::~WindowHost() = default;

void WindowHost::register_dialog_service() { impl_->dialogs.enable(); }
void WindowHost::manage(AppState& state) { impl_->state = &state; }
void WindowHost::use_step_services(const StepServices& services) { impl_->services = &services; }
// Dereferences what use_step_services stored, so it must have been called first.
const StepServices& WindowHost::step_services() { return *impl_->services; }
// The hook and the handler must be set before build(), which reads them once when it wires the
// calls.
void WindowHost::set_setup_hook(SetupHook hook) { impl_->setup_hook = std::move(hook); }
void WindowHost::set_invoke_handler(InvokeHandler handler) { impl_->invoke_handler = std::move(handler); }

Status WindowHost::build(const HostConfig& config) {
    Impl& d = *impl_;
    d.config = &config;
    // Fails when GTK cannot open a display; nothing else is built then.
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");

    // Automation only when asked for explicitly and a driver is attached.
    const bool automation = automation_requested(process_env);
    d.dialogs.set_automation(automation);

    CommandCall call;
    RunSaves run_saves;
    // Without both an invoke handler and a managed state, the call stays empty and is passed on as
    // such.
    if (d.invoke_handler && d.state) {
        call = [&d](std::string_view c, const nlohmann::json& a, const Responder& respond) {
            return d.invoke_handler(*d.state, *d.self, c, a, respond);
        };
    }
    // The save runner folds queued saves against the managed state; it is left empty when no state
    // is managed.
    if (d.state) run_saves = [&d](std::vector<QueuedSave>& saves) { run_queued_saves(*d.state, saves); };
    d.messages.configure(config, std::move(call), std::move(run_saves));

    // The schemes are made before the view, since build_view attaches them to it.
    d.schemes = std::make_unique<AppSchemes>(config, home_directory());
    d.schemes->install(webkit_web_context_get_default());
    if (!d.build_view(automation)) return fail("cannot register the script bridge");
    d.build_window(config);
    if (automation) d.allow_automation();

    // The hook runs after the window exists but before the first page load starts.
    if (d.setup_hook && d.state) d.setup_hook(*d.state, *this);
    // Loading starts the web process, which comes up while the window is shown.
    const std::string start = std::string(kAppOrigin) + config.window.url;
    webkit_web_view_load_uri(d.shown.view, start.c_str());
    return {};
}

void WindowHost::run() {
    Impl& d = *impl_;
    gtk_widget_show_all(d.shown.window);
    gtk_main();
    // Only calls that outlived the close's wait may still run; they end with the process.
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips destructors and stdio flushing, hence the flushes above; the scheduler's
    // destructor, which would join running calls, never runs.
    _exit(d.close.exit_status());
}

void WindowHost::emit_event(std::string_view name, std::string_view payload_json) {
    PageEvent e{std::string(name), std::string(payload_json)};
    Impl* d = impl_.get();
    // May be called from any thread: the event is moved into a task on the main loop, where the
    // channel emits it.
    post(g_main_context_default(), [d, e = std::move(e)]() mutable { d->channel.emit(std::move(e)); });
}

void WindowHost::take_turn() { impl_->scheduler.take_turn(); }

std::optional<std::string> WindowHost::pick_folder(const FolderDialog& dialog) {
    // Blocks the calling thread until the dialog is answered; nullopt when there is no answer.
    return impl_->dialogs.wait({GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, dialog.title, dialog.start_dir, {}, {}, {}});
}

std::optional<std::string> WindowHost::pick_save_file(const SaveDialog& dialog) {
    // Passes the proposed file name and filter along with the title and starting folder.
    return impl_->dialogs.wait({GTK_FILE_CHOOSER_ACTION_SAVE, dialog.title, dialog.start_dir, dialog.file_name,
                                dialog.filter_name, dialog.filter_patterns});
}

}  // namespace tavrin
