// The window shell on GTK 3 and WebKitGTK: one window, one web context, one
// web view showing the embedded page from the "quorvel" scheme.
#include "platform/linux/gtk_shell.h"

#include <libsoup/soup.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "app/assets.h"
#include "app/capabilities.h"
#include "app/inject_scripts.h"
#include "app/page_origin.h"
#include "app/site.h"
#include "app/store_service.h"
#include "app/url_rule.h"
#include "lib/automation_commands.h"
#include "lib/dispatch.h"
#include "lib/log.h"
#include "platform/folders.h"
#include "platform/window_shell.h"

namespace platform {

namespace {

// Relaunch flag shared by request_relaunch and relaunch_requested; it is atomic so any thread can
// set or read it without a lock.
std::atomic<bool> g_relaunch{false};

// Size limit for one event batch: 1 << 20 is 1,048,576 bytes. flush_events checks it before it
// appends each event, so a batch can end up one event larger than the limit, and it never holds
// fewer than one event.
constexpr std::size_t kMaxBatchBytes = 1 << 20;

// Deleter that hands memory from GLib allocators back to g_free. GString_ uses it to own the text
// returned by jsc_value_to_string.
template <class T>
struct GFree {
    void operator()(T* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFree<char>>;

// Owns the single window and web view. It answers page messages that carry the invoke key and
// pushes app events into the page in batches. GTK signal callbacks are static and get the instance
// back through their gpointer argument.
class WindowShell final : public lib::Shell {
public:
    explicit WindowShell(WindowShellOptions options) : options_(options) {}
    ~WindowShell() override = default;

    lib::EventLoop& loop() override { return loop_; }
    std::expected<void, std::string> build(lib::App& app, const lib::CommandTable& commands,
                                           const std::string& invoke_key) override;

private:
    // The page origin followed by "/index.html". sender_is_our_page and on_decide_policy accept
    // any URI that starts with the origin plus "/", so this start page passes both checks.
    static std::string page_url() { return std::string(app::kPageOrigin) + "/index.html"; }

    // Commands.
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    lib::Reply make_reply(JSCValue* value, WebKitScriptMessageReply* reply);
    bool sender_is_our_page() const;

    // Events.
    void enqueue_event(std::string name, std::string payload);
    void flush_events();
    static void on_events_delivered(GObject* view, GAsyncResult* result, gpointer self);

    // Page serving and navigation.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

    // Window.
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    bool edge_at(double x, double y, GdkWindowEdge& edge) const;

    // The automation flag here decides three things: the view's automation property, whether
    // automation sessions are allowed, and whether test-only commands are looked up.
    WindowShellOptions options_;
    GtkLoop loop_;
    ShellWindow shell_;
    lib::App* app_ = nullptr;
    const lib::CommandTable* commands_ = nullptr;
    std::string invoke_key_;
    app::ServiceTable services_;
    std::unique_ptr<app::StoreService> store_;

    // Guards events_ and flush_scheduled_, which enqueue_event can reach from any thread.
    // page_ready_ and delivering_ are touched only on the main thread and need no lock.
    std::mutex events_mu_;
    std::deque<std::pair<std::string, std::string>> events_;
    // True while a flush task is posted but has not started, so a burst of enqueues posts only one
    // task.
    bool flush_scheduled_ = false;
    bool page_ready_ = false;  // main thread only
    bool delivering_ = false;  // main thread only
    // Start at zero, so the first configure event with a real size always emits window:resized.
    int last_width_ = 0, last_height_ = 0;
};

// ---- building -------------------------------------------------------------

std::string render_page_api_script(const std::string& key) {
    // Works on a copy of the injected template. fill replaces only the first occurrence of each
    // marker and leaves the script unchanged if the marker is absent.
    std::string script = app::inject::kPageApi;
    // Values go in as JSON string literals: Z85 holds no quote or backslash,
    // but quoting keeps that an encoding detail rather than a safety assumption.
    auto fill = [&](const std::string& marker, const std::string& value) {
        auto at = script.find(marker);
        if (at != std::string::npos) script.replace(at, marker.size(), lib::to_ascii_text(lib::Json(value)));
    };
    fill("@INVOKE_KEY@", key);
    fill("@PRODUCT_SITE@", app::product_site());
    return script;
}

// Injects into the top frame only, at document start, so the script runs before any page script.
// The null allow and block lists apply it to every URL. The manager keeps its own reference, so
// the local one is dropped right after adding.
void add_user_script(WebKitUserContentManager* ucm, const std::string& source) {
    WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
}

// Must run before the loop starts. gtk_init_check has to succeed before any widget is made, and it
// returns an error instead of aborting when no display can be opened. The page loads last, after
// every handler and service is in place.
std::expected<void, std::string> WindowShell::build(lib::App& app, const lib::CommandTable& commands,
                                                    const std::string& invoke_key) {
    app_ = &app;
    commands_ = &commands;
    invoke_key_ = invoke_key;
    shell_.loop = &loop_;
    shell_.app = &app;

    g_set_prgname(app::kExecutableName);
    g_set_application_name(app::kProductName);
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    gdk_set_program_class(app::kExecutableName);
    install_glib_log_writer();

    // Web context with its data (local storage among it) under our data folder.
    auto data = platform::data_dir() / "webview";
    // Persistent web data goes under the data folder and cache under the state folder, so clearing
    // state never removes local storage.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", (platform::state_dir() / "webview-cache").c_str(),
        nullptr);
    // The context holds its own reference to the manager, which is why the local one is released
    // on the next line.
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure: Web Crypto needs a secure context. CORS-enabled: fetch() of our own assets.
    webkit_security_manager_register_uri_scheme_as_secure(security, app::kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app::kPageScheme);
    // Every quorvel: request is answered by on_scheme_request. It receives this as user data but
    // does not use it.
    webkit_web_context_register_uri_scheme(context, app::kPageScheme, &WindowShell::on_scheme_request, this, nullptr);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    add_user_script(ucm, render_page_api_script(invoke_key_));
    add_user_script(ucm, app::inject::kLinkOpener);
    add_user_script(ucm, app::inject::kDialog);
    // The page posts to the "quorvel" handler and expects a reply. The matching detailed signal
    // below routes each message to on_message.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "quorvel", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::quorvel", G_CALLBACK(&WindowShell::on_message), this);

    // The automation option is passed to the view at construction, since the
    // "is-controlled-by-automation" property can only be set at that point.
    shell_.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                               ucm, "is-controlled-by-automation", options_.automation, nullptr));
    g_object_unref(ucm);

    WebKitSettings* settings = webkit_web_view_get_settings(shell_.view);
    // Pages cannot open windows on their own; window.open still reaches on_decide_policy as a
    // new-window decision.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Developer tools and console output to stdout are enabled only when QUORVEL_DEVTOOLS is set,
    // whatever its value.
    webkit_settings_set_enable_developer_extras(settings, std::getenv("QUORVEL_DEVTOOLS") != nullptr);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("QUORVEL_DEVTOOLS") != nullptr);

    // Same colour as the window's CSS background (#0c0d12), so the view and window match before
    // the page paints.
    GdkRGBA bg{12 / 255.0, 13 / 255.0, 18 / 255.0, 1.0};
    webkit_web_view_set_background_color(shell_.view, &bg);

    shell_.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(shell_.window, app::kProductName);
    gtk_window_set_default_size(shell_.window, 1400, 900);
    GdkGeometry hints{};
    hints.min_width = 900;
    hints.min_height = 600;
    gtk_window_set_geometry_hints(shell_.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(shell_.window, GTK_WIN_POS_CENTER);
    // Without system decorations, the window's resize borders are handled by edge_at,
    // on_button_press and on_motion.
    gtk_window_set_decorated(shell_.window, FALSE);
    if (GdkPixbuf* icon = make_window_icon()) {
        gtk_window_set_icon(shell_.window, icon);
        g_object_unref(icon);
    }
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #0c0d12; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(shell_.window)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(shell_.window), GTK_WIDGET(shell_.view));

    // Destroying the window, whether by the desktop or through the view's close signal, ends the
    // loop with status 0.
    g_signal_connect(shell_.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<WindowShell*>(self)->loop_.quit(0);
                     }),
                     this);
    g_signal_connect(shell_.window, "configure-event", G_CALLBACK(&WindowShell::on_configure), this);
    g_signal_connect(shell_.window, "window-state-event", G_CALLBACK(&WindowShell::on_window_state), this);
    g_signal_connect(shell_.view, "button-press-event", G_CALLBACK(&WindowShell::on_button_press), this);
    g_signal_connect(shell_.view, "motion-notify-event", G_CALLBACK(&WindowShell::on_motion), this);
    // A released button can no longer start a drag: the window would follow
    // the bare pointer.
    g_signal_connect(shell_.view, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer self) -> gboolean {
                         // Frees the stored press and clears it, so a later drag request finds
                         // nothing to continue from.
                         auto& s = static_cast<WindowShell*>(self)->shell_;
                         if (s.last_press) gdk_event_free(s.last_press);
                         s.last_press = nullptr;
                         return FALSE;
                     }),
                     this);
    g_signal_connect(shell_.view, "decide-policy", G_CALLBACK(&WindowShell::on_decide_policy), this);
    g_signal_connect(shell_.view, "load-changed", G_CALLBACK(&WindowShell::on_load_changed), this);
    // Returning TRUE suppresses the default menu. With QUORVEL_DEVTOOLS set it returns FALSE and
    // WebKit shows its menu.
    g_signal_connect(shell_.view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                                 WebKitHitTestResult*, gpointer) -> gboolean {
                         return std::getenv("QUORVEL_DEVTOOLS") == nullptr;  // no default menu
                     }),
                     nullptr);
    // A page calling window.close() ends up here. Destroying the widget then fires "destroy",
    // which quits the loop.
    g_signal_connect(shell_.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         gtk_widget_destroy(GTK_WIDGET(static_cast<WindowShell*>(self)->shell_.window));
                     }),
                     this);
    // After a web process crash the same view reloads. The reload's load-started event clears
    // page_ready_, so events wait for the new page's ready message.
    g_signal_connect(shell_.view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
                         qlog::error(qlog::kCore, "the page's web process ended (reason " +
                                                      std::to_string(static_cast<int>(reason)) + "); reloading");
                         webkit_web_view_reload(view);
                     }),
                     nullptr);

    // Automation is allowed only in a window started with the automation option.
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, app::kProductName);
                             webkit_application_info_set_version(info, 1, 0, 57);
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             // A session asking for a new view is handed the existing one, so
                             // automation drives the single page instead of opening another.
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                                                  return static_cast<WindowShell*>(s)->shell_.view;
                                              }),
                                              self);
                         }),
                         this);
    }
    // Safe to release here because the view created above holds the context.
    g_object_unref(context);  // the view keeps it

    // Store commands are registered as "plugin:store|<name>". cmd points at a string literal, so
    // capturing the pointer stays valid. A name that StoreService::handle does not take is
    // rejected as not supported.
    register_desktop_services(services_, shell_);
    store_ = std::make_unique<app::StoreService>(app.runtime());
    for (const char* cmd : {"load", "get_store", "get", "set", "has", "delete", "clear", "reset", "keys", "values",
                            "entries", "length", "reload", "save", "close"}) {
        services_.add(std::string("plugin:store|") + cmd, [this, cmd](const lib::Json& args, lib::Reply& r) {
            if (!store_->handle(cmd, args, r)) r.reject(app::not_supported_text(std::string("plugin:store|") + cmd));
        });
    }
    // The sink may be called from any thread; enqueue_event only queues under the mutex and posts
    // work to the main loop.
    app.events().set_sink([this](std::string name, std::string payload) {
        enqueue_event(std::move(name), std::move(payload));
    });

    gtk_widget_show_all(GTK_WIDGET(shell_.window));
    webkit_web_view_load_uri(shell_.view, page_url().c_str());
    return {};
}

// ---- commands --------------------------------------------------------------

gboolean WindowShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self) {
    // TRUE tells WebKit the message is handled and a reply will follow. Each path in
    // handle_message either replies now or hands the reply to a lib::Reply.
    static_cast<WindowShell*>(self)->handle_message(value, reply);
    return TRUE;
}

// Judges by the view's current URI, not by the frame that sent the message. An empty or null URI
// never matches.
bool WindowShell::sender_is_our_page() const {
    const char* uri = webkit_web_view_get_uri(shell_.view);
    std::string_view u = uri ? uri : "";
    std::string origin = std::string(app::kPageOrigin) + "/";
    return u.starts_with(origin);
}

// The reply and JS context each get a reference, because the Reply may fire later and from another
// thread. send drops both exactly once. The answer goes back as text, "[1,<json>]" on success or
// "[0,<json>]" on failure.
lib::Reply WindowShell::make_reply(JSCValue* value, WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    return lib::Reply([this, reply, context](lib::Answer a) {
        auto send = [reply, context, a = std::move(a)] {
            std::string text = (a.ok ? "[1," : "[0,") + a.json + "]";
            JSCValue* v = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        // Answers from a worker thread are posted to the main loop, since WebKit calls must run
        // there.
        if (loop_.on_main_thread()) send();
        else loop_.post(std::move(send));
    });
}

// Checks run in order: string message, JSON object, string key "k", key match, then page origin.
// Any failure gives the same "message refused" error.
void WindowShell::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Refusals say nothing about either key, and nothing is logged of them.
    auto refuse = [reply] { webkit_script_message_reply_return_error_message(reply, "message refused"); };
    if (!jsc_value_is_string(value)) return refuse();
    GString_ raw(jsc_value_to_string(value));
    bool ok = false;
    lib::Json msg = lib::parse_or_discard(raw.get(), ok);
    if (!ok || !msg.is_object()) return refuse();
    auto key = msg.find("k");
    if (key == msg.end() || !key->is_string()) return refuse();
    const auto& given = key->get_ref<const std::string&>();
    // Lengths are compared first because CRYPTO_memcmp needs equal sizes. Its comparison time does
    // not depend on how many leading bytes match.
    if (given.size() != invoke_key_.size() ||
        CRYPTO_memcmp(given.data(), invoke_key_.data(), invoke_key_.size()) != 0 || !sender_is_our_page())
        return refuse();

    // "ready" marks the page able to take events and flushes anything queued. It replies
    // "[1,null]" directly instead of through make_reply.
    std::string type = msg.value("t", "");
    if (type == "ready") {
        page_ready_ = true;
        flush_events();
        JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), "[1,null]");
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        return;
    }
    if (type != "invoke") return refuse();
    auto cmd = msg.find("c");
    if (cmd == msg.end() || !cmd->is_string()) return refuse();
    std::string name = cmd->get<std::string>();
    // Missing "a" means an empty object of arguments.
    lib::Json args = msg.value("a", lib::Json::object());

    lib::Reply r = make_reply(value, reply);
    // Service commands are checked against the capability rules for the "main" window before
    // dispatch. Every other name goes to the app's command table.
    if (app::is_service_command(name)) {
        if (!app::is_command_allowed(name, "main", true)) return r.reject(app::acl_refusal_text(name));
        return services_.dispatch(name, args, r);
    }
    const lib::CommandTable* table = commands_;
    // Test-only commands exist only in a window started for automation.
    if (!table->find(name) && options_.automation && lib::automation_commands().find(name))
        table = &lib::automation_commands();
    if (!lib::invoke_handler(*table, *app_, name, std::move(args), r)) r.reject(lib::unknown_command_text(name));
}

// ---- events ----------------------------------------------------------------

void WindowShell::enqueue_event(std::string name, std::string payload) {
    // Only the first event queued after a flush posts a task. For example, three events from a
    // worker in quick succession give one post and one batch.
    bool schedule = false;
    {
        std::lock_guard lk(events_mu_);
        events_.emplace_back(std::move(name), std::move(payload));
        if (!flush_scheduled_) flush_scheduled_ = schedule = true;
    }
    if (schedule) loop_.post([this] {
        {
            std::lock_guard lk(events_mu_);
            // Cleared before flushing, so an event queued during the flush posts a new task
            // instead of being left behind.
            flush_scheduled_ = false;
        }
        flush_events();
    });
}

// One script call in flight at a time, each carrying every event queued so
// far (up to a size cap): a burst costs a few calls, not one per event.
void WindowShell::flush_events() {
    // While the page is not ready or a batch is still running, events stay queued. A later ready
    // message or on_events_delivered picks them up.
    if (!page_ready_ || delivering_) return;
    // The page function is called only if it exists, so a page that has not defined it ignores the
    // batch without a script error.
    std::string script = "window.__QUORVEL_EVENTS__&&window.__QUORVEL_EVENTS__([";
    std::size_t count = 0;
    {
        std::lock_guard lk(events_mu_);
        while (!events_.empty() && script.size() < kMaxBatchBytes) {
            // The payload is spliced in as raw JSON text. Two events give [["a",{...}],["b",1]].
            auto& [name, payload] = events_.front();
            if (count++) script += ',';
            script += "[\"";
            script += name;  // letters, digits and -/:_ only
            script += "\",";
            script += payload;
            script += ']';
            events_.pop_front();
        }
    }
    if (count == 0) return;
    script += "]);";
    // Set before the call starts; on_events_delivered clears it, and this is what keeps a single
    // batch in flight.
    delivering_ = true;
    webkit_web_view_evaluate_javascript(shell_.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, &WindowShell::on_events_delivered, this);
}

// When a batch completes, the next batch is sent, so the chain keeps going until the queue is
// empty. A failed batch is logged only; its events were already removed from the queue and are not
// sent again.
void WindowShell::on_events_delivered(GObject* view, GAsyncResult* result, gpointer self_ptr) {
    auto* self = static_cast<WindowShell*>(self_ptr);
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (v) g_object_unref(v);
    if (error) {
        qlog::warn(qlog::kCore, std::string("event delivery failed: ") + error->message);
        g_error_free(error);
    }
    self->delivering_ = false;
    self->flush_events();
}

// ---- page serving and navigation -------------------------------------------

void WindowShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    // The body is copied into GBytes, so the stream does not depend on res after this function
    // returns. The response carries the asset's status, its type and any extra headers.
    app::AssetResponse res = app::serve_page_asset(webkit_uri_scheme_request_get_uri(request));
    GBytes* bytes = g_bytes_new(res.body.data(), res.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(res.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(res.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, res.content_type.c_str());
    // Content-Type also as a header: without it fetch() sees no type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", res.content_type.c_str());
    for (const auto& [k, v] : res.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    // WebKit keeps what it needs after finishing, so the local references are released in reverse
    // order of creation.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean WindowShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer) {
    // Response decisions return FALSE, leaving WebKit's default handling in place.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    std::string origin = std::string(app::kPageOrigin) + "/";
    // Only navigation inside the page origin proceeds in the view; navigation anywhere else is
    // ignored.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target.starts_with(origin)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // window.open and target=_blank: to the desktop's handler, when the rule allows.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && app::may_open_url(target)) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(std::string(target).c_str(), nullptr, &error)) {
            qlog::warn(qlog::kCore, std::string("cannot open a link: ") + error->message);
            g_error_free(error);
        }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void WindowShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A page being replaced gets no events; they wait for the new page's ready.
    if (event == WEBKIT_LOAD_STARTED) static_cast<WindowShell*>(self)->page_ready_ = false;
}

// ---- window ----------------------------------------------------------------

bool WindowShell::edge_at(double x, double y, GdkWindowEdge& edge) const {
    // Edges are 6 px wide and inactive while the window is maximized. For example, on a 1400 px
    // wide view, x = 1396 is at or past 1394, so it counts as right; with y = 3 that gives
    // NORTH_EAST. Corners are checked before sides.
    constexpr double border = 6;
    if (gtk_window_is_maximized(shell_.window)) return false;
    double w = gtk_widget_get_allocated_width(GTK_WIDGET(shell_.view));
    double h = gtk_widget_get_allocated_height(GTK_WIDGET(shell_.view));
    bool left = x < border, right = x >= w - border, top = y < border, bottom = y >= h - border;
    if (top && left) edge = GDK_WINDOW_EDGE_NORTH_WEST;
    else if (top && right) edge = GDK_WINDOW_EDGE_NORTH_EAST;
    else if (bottom && left) edge = GDK_WINDOW_EDGE_SOUTH_WEST;
    else if (bottom && right) edge = GDK_WINDOW_EDGE_SOUTH_EAST;
    else if (top) edge = GDK_WINDOW_EDGE_NORTH;
    else if (bottom) edge = GDK_WINDOW_EDGE_SOUTH;
    else if (left) edge = GDK_WINDOW_EDGE_WEST;
    else if (right) edge = GDK_WINDOW_EDGE_EAST;
    else return false;
    return true;
}

// A copy of every press is kept, replacing the previous one, so a drag the page starts later has
// an event to continue from.
gboolean WindowShell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self_ptr) {
    auto* self = static_cast<WindowShell*>(self_ptr);
    if (self->shell_.last_press) gdk_event_free(self->shell_.last_press);
    self->shell_.last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    GdkWindowEdge edge;
    // Only a single left-button press, not a double click, inside a border starts a resize.
    // Returning TRUE keeps that press from reaching the page.
    if (event->type == GDK_BUTTON_PRESS && event->button == 1 && self->edge_at(event->x, event->y, edge)) {
        gtk_window_begin_resize_drag(self->shell_.window, edge, static_cast<int>(event->button),
                                     static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time);
        return TRUE;
    }
    return FALSE;
}

gboolean WindowShell::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self_ptr) {
    auto* self = static_cast<WindowShell*>(self_ptr);
    GdkWindowEdge edge;
    if (!self->edge_at(event->x, event->y, edge)) return FALSE;
    // Indexed by GdkWindowEdge value. The order NW, N, NE, W, E, SW, S, SE follows that enum.
    static const char* names[] = {"nw-resize", "n-resize", "ne-resize", "w-resize",
                                  "e-resize",  "sw-resize", "s-resize", "se-resize"};
    GdkWindow* w = gtk_widget_get_window(widget);
    // gdk_cursor_new_from_name can return null when the theme lacks the name, which is why the
    // unref below is guarded.
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(w), names[edge]);
    gdk_window_set_cursor(w, cursor);
    if (cursor) g_object_unref(cursor);
    return TRUE;  // the border belongs to the window, not the page
}

gboolean WindowShell::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self_ptr) {
    auto* self = static_cast<WindowShell*>(self_ptr);
    // Moves without a size change emit nothing. The event result is ignored and FALSE lets GTK go
    // on handling the event.
    if (event->width != self->last_width_ || event->height != self->last_height_) {
        self->last_width_ = event->width;
        self->last_height_ = event->height;
        (void)self->app_->events().emit("window:resized",
                                        lib::Json{{"width", event->width}, {"height", event->height}});
    }
    return FALSE;
}

gboolean WindowShell::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self_ptr) {
    auto* self = static_cast<WindowShell*>(self_ptr);
    // Tracks only the iconified bit, and sets it again on every window-state change.
    self->shell_.minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

}  // namespace

// The options are copied into the shell. build must still be called before its loop runs.
std::unique_ptr<lib::Shell> make_window_shell(const WindowShellOptions& options) {
    return std::make_unique<WindowShell>(options);
}

bool relaunch_requested() { return g_relaunch.load(); }

// Only sets the flag; the restart itself depends on main() checking relaunch_requested after the
// loop ends.
void request_relaunch() { g_relaunch = true; }

}  // namespace platform
