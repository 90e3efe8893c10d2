#include "host/window_host.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "core/version.h"
#include "engine/process.h"
#include "gtk/main_context.h"
#include "host/asset_scope.h"
#include "host/bridge_intake.h"
#include "host/bridge_protocol.h"
#include "host/bridge_script.h"
#include "host/close_sequence.h"
#include "host/page_events.h"
#include "host/save_folding.h"
#include "host/scripted_dialogs.h"
#include "host/threads.h"

namespace tavrin {

namespace {

const char* process_env(const char* name) { return std::getenv(name); }

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// One reply to one bridge message, answered at most once. The reply is
// touched, and released, on the main thread only, whichever thread sends the
// answer or drops the last reference.
//
// The answer goes back as the reply's error message, a plain text the bridge
// script reads as its envelope, so no script value is ever made here. A value
// needs a script context, and each way of holding one crashed the window: the
// message's own context, kept past the 10 s after which WebKit lets it go, was
// ended by a late reply; a context of our own corrupted the heap that WebKit's
// other script contexts share with it.
class PendingReply {
public:
    explicit PendingReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
    ~PendingReply() {
        // Unanswered, WebKit answers undefined as the reply goes.
        if (WebKitScriptMessageReply* r = reply_.exchange(nullptr))
            post(g_main_context_default(), [r] { webkit_script_message_reply_unref(r); });
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void send(std::string envelope) {
        if (WebKitScriptMessageReply* r = reply_.exchange(nullptr)) {
            post(g_main_context_default(), [r, envelope = std::move(envelope)] {
                webkit_script_message_reply_return_error_message(r, envelope.c_str());
                webkit_script_message_reply_unref(r);
            });
        }
    }

private:
    std::atomic<WebKitScriptMessageReply*> reply_;
};

// The bytes stay shared with their owner (the asset table) for as long as WebKit reads them.
GBytes* bytes_of(std::shared_ptr<const std::string> body) {
    auto* heap = new std::shared_ptr<const std::string>(std::move(body));
    return g_bytes_new_with_free_func((*heap)->data(), (*heap)->size(),
                                      [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); },
                                      heap);
}

void finish_scheme_request(WebKitURISchemeRequest* request, int status, std::string_view media_type,
                           std::shared_ptr<const std::string> body, const char* csp = nullptr) {
    GBytes* bytes = bytes_of(std::move(body));
    const gsize size = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(media_type).c_str());
    // The header set replaces the response's own, so it carries the type too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(media_type).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish_scheme_request_error(WebKitURISchemeRequest* request, int status) {
    finish_scheme_request(request, status, "text/plain; charset=utf-8",
                          std::make_shared<const std::string>(status == 404 ? "not found" : "forbidden"));
}

struct DialogRequest {
    GtkFileChooserAction action;
    std::string title;
    std::optional<std::string> start_dir;
    std::string file_name;
    std::string filter_name;
    std::vector<std::string> filter_patterns;
};

using DialogAnswer = std::function<void(std::optional<std::string>)>;

}  // namespace

struct WindowHost::Impl {
    WindowHost* self = nullptr;
    const HostConfig* config = nullptr;
    AppState* state = nullptr;
    const StepServices* services = nullptr;
    SetupHook setup_hook;
    InvokeHandler invoke_handler;
    bool dialogs = false;
    bool automation = false;
    std::string home;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    PageEvents events;
    CallScheduler scheduler;
    // Declared after `scheduler`, which its work hands calls to: members go in
    // reverse order, so the intake's thread has ended before the scheduler goes.
    BridgeIntake intake;
    std::atomic<std::size_t> messages{0};  // bridge messages arrived; counted on the main thread
    unsigned page_load = 0;                // main thread; counts the loads started
    std::atomic<bool> closing{false};      // set on the main thread, read by dialog calls
    int exit_status = 0;                   // main thread; 1 once a close gave up
    // A file dialog on screen and whoever waits for its answer.
    struct OpenFileDialog {
        Impl* host = nullptr;
        GtkFileChooserNative* native = nullptr;
        gulong response_handler = 0;
        DialogAnswer done;
    };
    // Main thread. Each dialog is answered once, by its response or by the close.
    std::vector<std::unique_ptr<OpenFileDialog>> open_dialogs;

    // Navigation and bridge messages are honoured only for our own page.
    const char* page_uri() const { return view ? webkit_web_view_get_uri(view) : nullptr; }
    bool page_is_ours() const { return check_sender(page_uri()).ok(); }

    void deliver(const PageEvent& e) {
        const std::string script = event_delivery_script(e);
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    // --- page requests -------------------------------------------------------

    void serve_app(WebKitURISchemeRequest* request) {
        const auto path = app_asset_path_from_url(webkit_uri_scheme_request_get_uri(request));
        auto asset = path ? config->assets.serve(*path) : std::nullopt;
        if (!asset) return finish_scheme_request_error(request, 404);
        std::string csp;
        if (asset->media_type.rfind("text/html", 0) == 0) csp = config->content_security_policy(*path);
        finish_scheme_request(request, 200, asset->media_type, std::move(asset->body),
                              csp.empty() ? nullptr : csp.c_str());
    }

    void serve_file(WebKitURISchemeRequest* request) {
        if (!config->asset_protocol || webkit_uri_scheme_request_get_web_view(request) != view || !page_is_ours())
            return finish_scheme_request_error(request, 403);
        const auto path = asset_path_from_url(webkit_uri_scheme_request_get_uri(request));
        if (!path) return finish_scheme_request_error(request, 404);
        ScopedFile file = open_scoped_file(*path, config->asset_scope, home);
        if (file.status == AssetStatus::not_found) return finish_scheme_request_error(request, 404);
        if (file.status == AssetStatus::forbidden) return finish_scheme_request_error(request, 403);
        GInputStream* stream = g_unix_input_stream_new(file.fd, TRUE);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(file.size));
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_response_set_content_type(response, std::string(media_type_for(file.path)).c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", std::string(media_type_for(file.path)).c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    // --- bridge messages -----------------------------------------------------

    // Main thread: the sender is checked and the text taken out of the script
    // value here; reading it, which for a big save takes longer than a frame,
    // happens on the intake, in arrival order.
    void on_message(JSCValue* value, const std::shared_ptr<PendingReply>& pending) {
        ++messages;
        if (auto sender = check_sender(page_uri()); !sender) return pending->send(err_envelope(sender.error()));
        if (!jsc_value_is_string(value)) return pending->send(err_envelope(kInvalidMessage));
        gchar* raw = jsc_value_to_string(value);
        std::shared_ptr<gchar> text(raw ? raw : g_strdup(""), g_free);
        auto read = [this, text, pending, load = page_load] { take_message(text.get(), pending, load); };
        // Without an intake thread the message is read here, as nothing waits before it.
        if (!intake.push(read)) read();
    }

    // Intake thread: commands go on to their lanes from here; what needs GTK
    // goes back to the main loop.
    void take_message(std::string_view text, const std::shared_ptr<PendingReply>& pending, unsigned load) {
        try {
            auto msg = parse_bridge_message(text);
            if (!msg) return pending->send(err_envelope(msg.error()));
            if (msg->kind == MessageKind::invoke) return invoke(std::move(msg->cmd), std::move(msg->args), pending);
            post(g_main_context_default(), [this, msg = std::move(*msg), pending, load] {
                try {
                    if (msg.kind == MessageKind::plugin) return plugin(msg.cmd, msg.args, pending);
                    pending->send(ok_envelope("null"));
                    // A page that has gone since it said so is not the one to get the events.
                    if (load != page_load) return;
                    for (const auto& e : events.ready()) deliver(e);
                } catch (...) {
                    pending->send(err_envelope("host failure"));
                }
            });
        } catch (...) {
            pending->send(err_envelope("host failure"));
        }
    }

    void invoke(std::string cmd, nlohmann::json args, const std::shared_ptr<PendingReply>& pending) {
        CommandCall call;
        if (invoke_handler && state) {
            call = [this](std::string_view c, const nlohmann::json& a, const Responder& respond) {
                return invoke_handler(*state, *self, c, a, respond);
            };
        }
        CallOrdering ordering;
        ordering.ordered = [this](CallOrder order, std::function<void()> task) {
            return scheduler.submit_ordered(order, std::move(task));
        };
        if (state) {
            ordering.folding.run = [this](std::vector<QueuedSave>& saves) { run_queued_saves(*state, saves); };
            ordering.folding.submit = [this](std::shared_ptr<JoiningCall> c) {
                return scheduler.submit_joining(std::move(c));
            };
        }
        dispatch_command_call(
            std::move(cmd), std::move(args), std::move(call),
            [this](bool serial, std::function<void()> task) { return scheduler.submit(serial, std::move(task)); },
            [pending](std::string envelope) { pending->send(std::move(envelope)); }, &ordering);
    }

    // --- closing (main thread) -----------------------------------------------

    // The window goes at once; the process waits, with the loop still serving
    // the calls' replies and whatever they wait on, until the page has handled
    // the input it holds and every call has run (at most kCloseLimit in all),
    // then ends: with status 1 when the close gave up.
    void begin_close() {
        if (closing.exchange(true)) return;
        if (window) gtk_widget_hide(window);
        // A command waiting on its dialog would hold its lane, and the calls
        // queued behind it, past the close's limit: the dialogs answer as cancelled.
        cancel_dialogs();
        auto quit = [this](const CloseOutcome& outcome) {
            for (const auto& line : outcome.report) std::fprintf(stderr, "tavrin: %s\n", line.c_str());
            if (outcome.gave_up) exit_status = 1;
            // Destroying the view has the web process close its page, as closing
            // the window did before it waited for calls, rather than the page
            // finding its connection cut when the process ends.
            if (window) gtk_widget_destroy(window);
            gtk_main_quit();
        };
        CloseSteps steps{
            [this](std::chrono::milliseconds limit) { return ask_page(limit); },
            [this] { return messages.load(); },
            [this](std::chrono::milliseconds limit) { return intake.drain(limit); },
            [this](std::chrono::milliseconds limit) { return scheduler.finish(limit); },
            [] { kill_running_groups(); },
        };
        try {
            std::thread([steps, quit] {
                try {
                    CloseOutcome outcome;
                    try {
                        outcome = run_close_sequence(steps, kCloseLimit);
                    } catch (...) {
                        outcome = {true, {"closing failed"}};
                    }
                    post(g_main_context_default(), [quit, outcome = std::move(outcome)] { quit(outcome); });
                } catch (...) {
                    // Nothing reaches the main loop any more: the process ends from here.
                    std::fputs("tavrin: closing failed\n", stderr);
                    std::fflush(stderr);
                    _exit(1);
                }
            }).detach();
        } catch (...) {
            // No thread to wait on: what the page holds, and the calls not yet
            // run, go with the process.
            kill_running_groups();
            quit({true, {"closing failed: no thread to wait for the calls"}});
        }
    }

    // Close thread: a script's round trip through the page, whose answer comes
    // after every message the page sent before it.
    PageAnswer ask_page(std::chrono::milliseconds limit) {
        auto answer = std::make_shared<std::promise<PageAnswer>>();
        auto answered = answer->get_future();
        post(g_main_context_default(), [this, answer] {
            if (!view) return answer->set_value(PageAnswer::gone);
            auto* held = new std::shared_ptr<std::promise<PageAnswer>>(answer);
            webkit_web_view_evaluate_javascript(
                view, "0", -1, nullptr, nullptr, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::shared_ptr<std::promise<PageAnswer>>> promise(
                        static_cast<std::shared_ptr<std::promise<PageAnswer>>*>(data));
                    GError* error = nullptr;
                    JSCValue* value =
                        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                    // A page that cannot run the script (its web process has gone) sends nothing more.
                    (*promise)->set_value(value ? PageAnswer::answered : PageAnswer::gone);
                    if (value) g_object_unref(value);
                    if (error) g_error_free(error);
                },
                held);
        });
        if (answered.wait_for(limit) != std::future_status::ready) return PageAnswer::late;
        try {
            return answered.get();
        } catch (const std::future_error&) {
            return PageAnswer::gone;  // the loop dropped the work unrun
        }
    }

    void plugin(const std::string& cmd, const nlohmann::json& args, const std::shared_ptr<PendingReply>& pending) {
        PluginOutcome outcome = plugin_call(*config, dialogs, cmd, args);
        if (auto* envelope = std::get_if<std::string>(&outcome)) return pending->send(std::move(*envelope));
        const OpenDialog& open = std::get<OpenDialog>(outcome);
        const DialogRequest req{open.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                                open.title, open.start_dir, {}, {}, {}};
        show_dialog(req, [pending](std::optional<std::string> path) { pending->send(dialog_answer_envelope(path)); });
    }

    // --- dialogs (main thread) -----------------------------------------------

    void show_dialog(const DialogRequest& req, DialogAnswer done) {
        // Asked for once the close began: as if cancelled.
        if (closing) return answer_safely(done, std::nullopt);
        const bool save = req.action == GTK_FILE_CHOOSER_ACTION_SAVE;
        const char* accept = save ? "_Save" : req.action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select" : "_Open";
        GtkFileChooserNative* native =
            gtk_file_chooser_native_new(req.title.c_str(), GTK_WINDOW(window), req.action, accept, "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
        if (req.start_dir) gtk_file_chooser_set_current_folder(chooser, req.start_dir->c_str());
        if (save) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (!req.file_name.empty()) gtk_file_chooser_set_current_name(chooser, req.file_name.c_str());
            if (!req.filter_patterns.empty()) {
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, req.filter_name.c_str());
                for (const auto& p : req.filter_patterns) gtk_file_filter_add_pattern(filter, p.c_str());
                gtk_file_chooser_add_filter(chooser, filter);  // takes the floating ref
            }
        }
        auto open = std::make_unique<OpenFileDialog>();
        open->host = this;
        open->native = native;
        open->done = std::move(done);
        // The list owns the entry; the handler only points at it.
        open->response_handler =
            g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                                 auto* entry = static_cast<OpenFileDialog*>(data);
                                 std::optional<std::string> path;
                                 if (response == GTK_RESPONSE_ACCEPT) {
                                     if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                                         path = f;
                                         g_free(f);
                                     }
                                 }
                                 entry->host->answer_dialog(entry, std::move(path));
                             }),
                             open.get());
        open_dialogs.push_back(std::move(open));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    }

    static void answer_safely(const DialogAnswer& done, std::optional<std::string> path) {
        // Nothing may unwind into GTK's signal emission or the close.
        try {
            done(std::move(path));
        } catch (...) {}
    }

    // Takes the dialog off the list, releases it and answers it, once.
    void answer_dialog(OpenFileDialog* entry, std::optional<std::string> path) {
        std::unique_ptr<OpenFileDialog> owned;
        for (auto it = open_dialogs.begin(); it != open_dialogs.end(); ++it) {
            if (it->get() != entry) continue;
            owned = std::move(*it);
            open_dialogs.erase(it);
            break;
        }
        if (!owned) return;
        g_signal_handler_disconnect(owned->native, owned->response_handler);
        gtk_native_dialog_hide(GTK_NATIVE_DIALOG(owned->native));
        g_object_unref(owned->native);
        answer_safely(owned->done, std::move(path));
    }

    void cancel_dialogs() {
        while (!open_dialogs.empty()) answer_dialog(open_dialogs.back().get(), std::nullopt);
    }

    // Called by command threads: the dialog runs on the main loop while the
    // calling thread waits for the answer.
    std::optional<std::string> wait_for_dialog(DialogRequest req) {
        // A window on its way out asks nothing more: as if cancelled.
        if (!dialogs || closing || !window) return std::nullopt;
        if (automation) {
            const bool save = req.action == GTK_FILE_CHOOSER_ACTION_SAVE;
            if (auto answer = scripted_dialog_answer(process_env, save, req.file_name)) return answer;
        }
        auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
        auto future = answer->get_future();
        if (on_main_thread()) {
            // No worker to wait on: spin the loop until the dialog answers.
            bool done = false;
            std::optional<std::string> out;
            show_dialog(req, [&](std::optional<std::string> p) {
                out = std::move(p);
                done = true;
            });
            while (!done) g_main_context_iteration(nullptr, TRUE);
            return out;
        }
        post(g_main_context_default(), [this, req = std::move(req), answer] {
            show_dialog(req, [answer](std::optional<std::string> p) { answer->set_value(std::move(p)); });
        });
        return future.get();
    }

    // --- view lock-down ------------------------------------------------------

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (!uri || !on_app_origin(uri)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }
};

WindowHost::WindowHost() : impl_(std::make_unique<Impl>()) { impl_->self = this; }

WindowHost::~WindowHost() = default;

void WindowHost::register_dialog_service() { impl_->dialogs = true; }
void WindowHost::manage(AppState& state) { impl_->state = &state; }
void WindowHost::use_step_services(const StepServices& services) { impl_->services = &services; }
const StepServices& WindowHost::step_services() { return *impl_->services; }
void WindowHost::set_setup_hook(SetupHook hook) { impl_->setup_hook = std::move(hook); }
void WindowHost::set_invoke_handler(InvokeHandler handler) { impl_->invoke_handler = std::move(handler); }

Status WindowHost::build(const HostConfig& config) {
    Impl& d = *impl_;
    d.config = &config;
    d.home = home_directory();
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");

    // Automation only when asked for explicitly and a driver is attached.
    const bool automation = automation_requested(process_env);
    d.automation = automation;

    d.context = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(d.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "tavrin");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tavrin");
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    webkit_web_context_register_uri_scheme(
        d.context, "tavrin",
        [](WebKitURISchemeRequest* r, gpointer p) { static_cast<Impl*>(p)->serve_app(r); }, &d, nullptr);
    webkit_web_context_register_uri_scheme(
        d.context, "asset",
        [](WebKitURISchemeRequest* r, gpointer p) { static_cast<Impl*>(p)->serve_file(r); }, &d, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string origin_pattern = std::string(kAppOrigin) + "*";
    const char* allow[] = {origin_pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandler);
    g_signal_connect(content, signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer p) -> gboolean {
                         auto pending = std::make_shared<PendingReply>(reply);
                         try {
                             static_cast<Impl*>(p)->on_message(value, pending);
                         } catch (...) {
                             pending->send(err_envelope("host failure"));
                         }
                         return TRUE;
                     }),
                     &d);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content, std::string(kBridgeHandler).c_str(), nullptr))
        return fail("cannot register the script bridge");

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    d.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", d.context, "user-content-manager",
                                          content, "settings", settings, "is-controlled-by-automation",
                                          automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);

    g_signal_connect(d.view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), &d);
    g_signal_connect(d.view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    g_signal_connect(d.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                         if (e != WEBKIT_LOAD_STARTED) return;
                         auto* impl = static_cast<Impl*>(p);
                         ++impl->page_load;
                         impl->events.loading();
                     }),
                     &d);
    g_signal_connect(d.view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
                         std::fputs("tavrin: the web process ended\n", stderr);
                     }),
                     nullptr);

    d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(d.window), config.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(d.window), static_cast<int>(config.window.width),
                                static_cast<int>(config.window.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.window.min_width);
    hints.min_height = static_cast<int>(config.window.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(d.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (!config.icon_png.empty()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (loader && gdk_pixbuf_loader_write(loader, config.icon_png.data(), config.icon_png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(GTK_WINDOW(d.window), icon);
        }
        if (loader) g_object_unref(loader);
    }
    gtk_container_add(GTK_CONTAINER(d.window), GTK_WIDGET(d.view));
    // Every way of closing keeps the window, hidden, until the accepted calls
    // have run: the close button, window.close() from the page (or the
    // automation session ending), SIGTERM and SIGINT.
    g_signal_connect(d.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                         static_cast<Impl*>(p)->begin_close();
                         return TRUE;
                     }),
                     &d);
    g_signal_connect(d.view, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer p) { static_cast<Impl*>(p)->begin_close(); }), &d);
    for (int number : {SIGTERM, SIGINT}) {
        g_unix_signal_add(
            number,
            [](gpointer p) -> gboolean {
                static_cast<Impl*>(p)->begin_close();
                return G_SOURCE_CONTINUE;
            },
            &d);
    }
    g_signal_connect(d.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         auto* impl = static_cast<Impl*>(p);
                         impl->window = nullptr;
                         impl->view = nullptr;
                         impl->begin_close();
                     }),
                     &d);

    if (automation) {
        webkit_web_context_set_automation_allowed(d.context, TRUE);
        g_signal_connect(d.context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, "Tavrin");
                             webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionPatch);
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer q) -> WebKitWebView* {
                                                  return static_cast<Impl*>(q)->view;
                                              }),
                                              p);
                         }),
                         &d);
    }

    if (d.setup_hook && d.state) d.setup_hook(*d.state, *this);
    // Loading starts the web process, which comes up while the window is shown.
    const std::string start = std::string(kAppOrigin) + config.window.url;
    webkit_web_view_load_uri(d.view, start.c_str());
    return {};
}

void WindowHost::run() {
    Impl& d = *impl_;
    gtk_widget_show_all(d.window);
    gtk_main();
    // Only calls that outlived the close's wait may still run; they end with the process.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(d.exit_status);
}

void WindowHost::emit_event(std::string_view name, std::string_view payload_json) {
    PageEvent e{std::string(name), std::string(payload_json)};
    Impl* d = impl_.get();
    post(g_main_context_default(), [d, e = std::move(e)]() mutable {
        if (!d->view) return;
        if (d->events.offer(e)) d->deliver(e);
    });
}

void WindowHost::take_turn() { impl_->scheduler.take_turn(); }

std::optional<std::string> WindowHost::pick_folder(const FolderDialog& dialog) {
    return impl_->wait_for_dialog({GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, dialog.title, dialog.start_dir, {}, {}, {}});
}

std::optional<std::string> WindowHost::pick_save_file(const SaveDialog& dialog) {
    return impl_->wait_for_dialog({GTK_FILE_CHOOSER_ACTION_SAVE, dialog.title, dialog.start_dir, dialog.file_name,
                                   dialog.filter_name, dialog.filter_patterns});
}

}  // namespace tavrin
