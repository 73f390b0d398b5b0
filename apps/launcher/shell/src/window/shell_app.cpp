// The application: web context, the window of the settings with its web view,
// and the signals that drive the event hub and the resize event.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "quorvel/base/bytes.hpp"
#include "quorvel/shell/desktop.hpp"
#include "quorvel/shell/ipc_protocol.hpp"
#include "quorvel/shell/ui_assets.hpp"
#include "shell_app.hpp"

namespace quorvel::shell {
namespace {

std::filesystem::path data_home() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return std::filesystem::path(home) / ".local" / "share";
    return std::filesystem::path(".local") / "share";
}

std::filesystem::path cache_home() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return std::filesystem::path(home) / ".cache";
    return ".cache";
}

void set_icon(GtkWindow* window, const WindowIcon& icon) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
}

// The window "main" never leaves its page. The engine tells which frame a
// navigation is for only at its response, so a top-level load of any other
// address (a link, a script setting the location, a drop that got through)
// is refused there, before anything of it is shown; and a top-level load
// that fails before it has a response gets no error page in place of the
// page (`on_main_load_failed`). Either way the page stays. An http or https
// address goes to the user's browser instead, but only where the user sent
// the window there (a click on a link): a document that only holds a
// reference to the window (a window the page opened sets `opener.location`)
// or a script on a timer opens nothing. Frames inside the page and the
// windows that the page opens (the sign-in service's popup) load what they
// are sent to, but for the page's origin (`on_decide_policy`). (The engine
// cancels the page's own requests in flight as soon as a top-level
// navigation starts, refused later or not; so drops, the user's way of
// sending the page elsewhere, are stopped in the page by the bridge script
// before they become navigations.)

// The user's action sends the window "main" to `uri`: noted for its response.
void note_user_navigation(ShellWindow& window, std::string uri) {
    constexpr std::size_t kKept = 8;
    if (window.user_navigations.size() == kKept) window.user_navigations.pop_front();
    window.user_navigations.push_back(std::move(uri));
}

// Whether the user's action sent the window "main" to `uri` (once).
bool take_user_navigation(ShellWindow& window, std::string_view uri) {
    auto found = std::ranges::find(window.user_navigations, uri);
    if (found == window.user_navigations.end()) return false;
    window.user_navigations.erase(found);
    return true;
}

// A top-level load of the window "main" that is not its page ends here: the
// user's browser gets it where the user asked for it.
void hand_to_browser(ShellWindow& window, std::string_view uri) {
    if (take_user_navigation(window, uri) && is_web_address(uri))
        (void)open_in_browser(std::string(uri));  // failures ignored, as the page's own opener's
}

gboolean on_main_response(ShellWindow& window, WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (uri == nullptr || is_page_address(uri)) return FALSE;
    const std::string address(uri);
    webkit_policy_decision_ignore(decision);
    hand_to_browser(window, address);
    return TRUE;
}

// Nothing of the page's origin ever comes from the network: a page that got
// there would be given the page's storage, and in the window "main" its
// bridge. So every web view refuses navigations and new windows to
// http://localhost before any request is made; the window "main", which
// carries the bridge, refuses http://localhost on any port (the engine's
// navigation requests do not say which frame they are for, so this holds for
// its frames too). Its own document is loaded by the shell alone
// (`load_page`); a reload loads that again.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return window->label == "main" ? on_main_response(*window, decision) : FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr) return FALSE;
    const bool navigation = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
    if (navigation && window->own_load && *window->own_load == uri) {
        window->own_load.reset();
        return FALSE;
    }
    const bool main = window->label == "main";
    if (!is_page_address(uri) && !(navigation && main && is_localhost_http(uri))) {
        // The engine keeps the user's action with a navigation across its redirects.
        if (navigation && main && webkit_navigation_action_is_user_gesture(action)) note_user_navigation(*window, uri);
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    if (navigation && main && is_page_address(uri) &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD)
        window->app->reload_page(*window);
    return TRUE;
}

gboolean on_main_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    if (uri == nullptr || is_page_address(uri)) return FALSE;
    // Refused at its response (and handed on there) or stopped: nothing more to do.
    const bool refused =
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    if (!refused) hand_to_browser(*static_cast<ShellWindow*>(data), uri);
    return TRUE;  // no error page
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) window->events.page_loading();
    if (event == WEBKIT_LOAD_FINISHED) window->app->evaluate(*window, window->events.page_ready());
}

void on_size_allocate(GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    int scale = gtk_widget_get_scale_factor(widget);
    int width = allocation->width * scale, height = allocation->height * scale;
    if (width == window->last_width && height == window->last_height) return;
    window->last_width = width;
    window->last_height = height;
    // The page's content moves under the pointer as the view changes size,
    // and WebKit looks at what is under the pointer again only once it moves:
    // a tooltip shown before (the maximise button's, after a click on it)
    // would stay where its element was. It goes; the page's next tooltip
    // turns them on again.
    if (gtk_widget_get_has_tooltip(widget)) {
        gtk_widget_set_has_tooltip(widget, FALSE);
        gtk_widget_trigger_tooltip_query(widget);
    }
    // The window's own page only: it asks about its own window.
    window->app->evaluate(
        *window, window->events.emit(kResizeEvent, fmt::format(R"({{"height":{},"width":{}}})", height, width)));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    return window->app->hold_close(*window) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    window->app->window_destroyed(*window);
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* window = static_cast<ShellWindow*>(data);
    // window.open of the page's origin: no window at all.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && is_page_address(uri)) return nullptr;
    return GTK_WIDGET(window->app->open_popup(view));
}

}  // namespace

ShellApp::ShellApp(AppContext context, launcher::CommandDispatcher dispatcher, std::shared_ptr<DesktopLink> link,
                   RunOptions options)
    : context_(std::move(context)),
      dispatcher_(std::move(dispatcher)),
      link_(std::move(link)),
      options_(std::move(options)) {}

ShellApp::~ShellApp() {
    if (close_poll_ != 0) g_source_remove(close_poll_);
    for (auto& window : windows_)
        if (window->reload_source != 0) g_source_remove(window->reload_source);
    for (auto& window : windows_)
        if (window->window != nullptr) gtk_widget_destroy(GTK_WIDGET(window->window));
    if (web_context_ != nullptr) g_object_unref(web_context_);
    if (link_ && link_->app == this) link_->app = nullptr;
}

std::expected<void, std::string> ShellApp::build() {
    const std::string& identifier = context_.config.identifier;
    bool incognito = !context_.config.windows.empty() && context_.config.windows.front().incognito;
    WebKitWebsiteDataManager* data =
        incognito ? webkit_website_data_manager_new_ephemeral()
                  : webkit_website_data_manager_new(
                        "base-data-directory", (data_home() / identifier / "webview").c_str(), "base-cache-directory",
                        (cache_home() / identifier / "webview").c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The page's document (http://localhost) reads its files and makes its
    // calls across origins.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(web_context_),
                                                                std::string(kAppScheme).c_str());
    webkit_web_context_register_uri_scheme(
        web_context_, std::string(kAppScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer app) {
            handle_scheme_request(*static_cast<ShellApp*>(app), request);
        },
        this, nullptr);
    if (options_.automation) allow_automation(*this, web_context_);

    for (const MainWindowSettings& settings : context_.config.windows) {
        if (!settings.create) continue;
        if (auto created = create_window(settings); !created) return created;
    }
    link_->app = this;
    // Events emitted before there was a window wait in its hub for the page.
    if (ShellWindow* main = main_window()) {
        for (auto& [name, payload] : link_->early_events) main->events.emit(name, payload);
    }
    link_->early_events.clear();
    return {};
}

std::expected<void, std::string> ShellApp::create_window(const MainWindowSettings& settings) {
    auto shell_window = std::make_unique<ShellWindow>();
    ShellWindow& w = *shell_window;
    w.app = this;
    w.label = settings.label;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = bridge_script(settings.label);
    const std::string page_pattern = fmt::format("{}/*", kPageOrigin);
    const char* allow[] = {page_pattern.c_str(), nullptr};
    WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);

    WebKitSettings* web_settings = webkit_settings_new();
    bool devtools = settings.devtools.value_or(
#ifdef NDEBUG
        false
#else
        true
#endif
    );
    webkit_settings_set_enable_developer_extras(web_settings, devtools);
    // The page's console on standard output where the inspector is on too.
    webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, devtools);
    if (settings.user_agent) webkit_settings_set_user_agent(web_settings, settings.user_agent->c_str());

    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                          content, "settings", web_settings, "is-controlled-by-automation",
                                          options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(web_settings);

    w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w.window, settings.title.c_str());
    gtk_window_set_default_size(w.window, static_cast<int>(settings.width), static_cast<int>(settings.height));
    if (settings.min_width || settings.min_height || settings.max_width || settings.max_height) {
        GdkGeometry geometry{};
        int hints = 0;
        if (settings.min_width || settings.min_height) {
            geometry.min_width = static_cast<int>(settings.min_width.value_or(0));
            geometry.min_height = static_cast<int>(settings.min_height.value_or(0));
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (settings.max_width || settings.max_height) {
            geometry.max_width = static_cast<int>(settings.max_width.value_or(G_MAXSHORT));
            geometry.max_height = static_cast<int>(settings.max_height.value_or(G_MAXSHORT));
            hints |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(w.window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
    gtk_window_set_resizable(w.window, settings.resizable);
    gtk_window_set_decorated(w.window, settings.decorations);
    gtk_window_set_deletable(w.window, settings.closable);
    gtk_window_set_skip_taskbar_hint(w.window, settings.skip_taskbar);
    gtk_window_set_keep_above(w.window, settings.always_on_top);
    gtk_window_set_keep_below(w.window, settings.always_on_bottom);
    gtk_window_set_accept_focus(w.window, settings.focusable);
    if (settings.x && settings.y)
        gtk_window_move(w.window, static_cast<int>(*settings.x), static_cast<int>(*settings.y));
    else if (settings.center)
        gtk_window_set_position(w.window, GTK_WIN_POS_CENTER);
    if (context_.default_window_icon) set_icon(w.window, *context_.default_window_icon);
    if (settings.maximized) gtk_window_maximize(w.window);
    if (settings.fullscreen) gtk_window_fullscreen(w.window);

    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    connect_view_handlers(w);

    w.start_url = settings.url.generic_string();
    if (auto loaded = load_page(w); !loaded) return loaded;
    if (settings.visible) {
        gtk_widget_show_all(GTK_WIDGET(w.window));
        if (settings.focus) gtk_window_present(w.window);
    }
    windows_.push_back(std::move(shell_window));
    return {};
}

void ShellApp::connect_view_handlers(ShellWindow& w) {
    g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
    g_signal_connect(w.view, "size-allocate", G_CALLBACK(on_size_allocate), &w);
    g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
    g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    if (w.label == "main") g_signal_connect(w.view, "load-failed", G_CALLBACK(on_main_load_failed), &w);
    g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), &w);
    connect_frame_handlers(w);
}

std::expected<void, std::string> ShellApp::load_page(ShellWindow& w) {
    // The document named by the start address (its path; the query and
    // fragment stay in the address), from the asset table.
    std::string_view start = w.start_url;
    std::string path = fmt::format("/{}", start.substr(0, start.find_first_of("?#")));
    auto document = serve_asset(context_.assets, path);
    if (!document) return std::unexpected("the page has no start document");
    std::string html = page_document(base::as_text(document->bytes));
    GBytes* bytes = g_bytes_new(html.data(), html.size());
    w.own_load = fmt::format("{}/{}", kPageOrigin, start);
    webkit_web_view_load_bytes(w.view, bytes, "text/html", "UTF-8", w.own_load->c_str());
    g_bytes_unref(bytes);
    return {};
}

void ShellApp::reload_page(ShellWindow& w) {
    // Not from inside the engine's decision: on the next turn of the loop.
    if (w.reload_source != 0) return;
    w.reload_source = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* window = static_cast<ShellWindow*>(data);
            window->reload_source = 0;
            if (window->view != nullptr) (void)window->app->load_page(*window);
            return G_SOURCE_REMOVE;
        },
        &w);
}

WebKitWebView* ShellApp::open_popup(WebKitWebView* opener) {
    auto popup = std::make_unique<ShellWindow>();
    ShellWindow& w = *popup;
    w.app = this;
    w.label = fmt::format("popup-{}", ++popups_opened_);
    // Its own content manager: no bridge in windows the page did not ask the
    // application for.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager", content,
                                          "settings", webkit_web_view_get_settings(opener), nullptr));
    g_object_unref(content);
    w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(w.window, 520, 680);
    if (ShellWindow* main = main_window()) {
        gtk_window_set_transient_for(w.window, main->window);
        gtk_window_set_title(w.window, gtk_window_get_title(main->window));
    }
    gtk_window_set_position(w.window, GTK_WIN_POS_CENTER_ON_PARENT);
    if (context_.default_window_icon) set_icon(w.window, *context_.default_window_icon);
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    connect_view_handlers(w);
    g_signal_connect(w.view, "ready-to-show", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         gtk_widget_show_all(GTK_WIDGET(static_cast<ShellWindow*>(data)->window));
                     }),
                     &w);
    g_signal_connect(w.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         auto* window = static_cast<ShellWindow*>(data);
                         if (window->window != nullptr) gtk_widget_destroy(GTK_WIDGET(window->window));
                     }),
                     &w);
    windows_.push_back(std::move(popup));
    return w.view;
}

ShellWindow* ShellApp::window(std::string_view label) {
    for (auto& w : windows_)
        if (w->label == label && w->window != nullptr) return w.get();
    return nullptr;
}

ShellWindow* ShellApp::window_of(WebKitWebView* view) {
    for (auto& w : windows_)
        if (w->view == view && w->window != nullptr) return w.get();
    return nullptr;
}

void ShellApp::emit(std::string_view name, std::string_view payload_json) {
    for (auto& w : windows_)
        if (w->window != nullptr) evaluate(*w, w->events.emit(name, payload_json));
}

void ShellApp::evaluate(ShellWindow& window, const std::vector<std::string>& scripts) {
    for (const std::string& script : scripts)
        webkit_web_view_evaluate_javascript(window.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
}

void ShellApp::window_destroyed(ShellWindow& window) {
    window.window = nullptr;
    window.view = nullptr;
    // The application ends with its main window.
    if (window.label == "main" && gtk_main_level() > 0) gtk_main_quit();
}

bool ShellApp::hold_close(ShellWindow& window) {
    if (window.label != "main" || !options_.keep_running || !options_.keep_running()) return false;
    for (auto& w : windows_)
        if (w->window != nullptr) gtk_widget_hide(GTK_WIDGET(w->window));
    if (close_poll_ == 0)
        close_poll_ = g_timeout_add(
            100,
            [](gpointer data) -> gboolean {
                auto* app = static_cast<ShellApp*>(data);
                if (app->options_.keep_running()) return G_SOURCE_CONTINUE;
                app->close_poll_ = 0;
                // Destroyed, not closed: closing would ask again.
                if (ShellWindow* main = app->main_window()) gtk_widget_destroy(GTK_WIDGET(main->window));
                return G_SOURCE_REMOVE;
            },
            this);
    return true;
}

const std::string& WindowHandle::label() const { return window_->label; }
void WindowHandle::show() { gtk_widget_show_all(GTK_WIDGET(window_->window)); }
void WindowHandle::unminimize() { gtk_window_deiconify(window_->window); }
void WindowHandle::set_focus() { gtk_window_present(window_->window); }
bool WindowHandle::is_maximized() const { return gtk_window_is_maximized(window_->window); }
void WindowHandle::set_size(int width, int height) { gtk_window_resize(window_->window, width, height); }
void WindowHandle::close() { gtk_window_close(window_->window); }

std::optional<WindowHandle> AppHandle::window(std::string_view label) {
    ShellWindow* w = app_->window(label);
    if (w == nullptr) return std::nullopt;
    return WindowHandle(*w);
}

std::expected<void, std::string> run_application(AppContext context, launcher::CommandDispatcher dispatcher,
                                                 GtkDesktop& desktop, SetupStep setup, RunOptions options) {
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open a display for the window");
    static std::once_flag named;
    std::call_once(named, [&] {
        g_set_prgname(context.config.identifier.c_str());
        g_set_application_name(context.config.product_name.c_str());
    });

    ShellApp app(std::move(context), std::move(dispatcher), desktop.link(), std::move(options));
    if (auto built = app.build(); !built) return built;
    if (setup) {
        AppHandle handle(app);
        setup(handle);
    }
    if (app.main_window() != nullptr) gtk_main();
    return {};
}

}  // namespace quorvel::shell
