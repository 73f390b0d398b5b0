#pragma once
// The running application's state, shared by the files of the window layer.
// Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/shell/application.hpp"
#include "quorvel/shell/page_bridge.hpp"

namespace quorvel::shell {

// The last press of a mouse button in a web view: where a window drag starts.
struct ButtonPress {
    guint button = 1;
    gint root_x = 0, root_y = 0;
    guint32 time = GDK_CURRENT_TIME;
};

struct ShellWindow {
    ShellApp* app = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    EventHub events;
    std::optional<ButtonPress> last_press;
    int last_width = 0, last_height = 0;
};

// Between GtkDesktop and the running application; main thread only.
struct DesktopLink {
    ShellApp* app = nullptr;
    // Events emitted before the application has a window.
    std::deque<std::pair<std::string, std::string>> early_events;
};

class ShellApp {
public:
    ShellApp(AppContext context, launcher::CommandDispatcher dispatcher, std::shared_ptr<DesktopLink> link,
             RunOptions options = {});
    ~ShellApp();
    ShellApp(const ShellApp&) = delete;
    ShellApp& operator=(const ShellApp&) = delete;

    // The web context with the app:// scheme, and the windows of the settings.
    std::expected<void, std::string> build();

    ShellWindow* window(std::string_view label);
    ShellWindow* window_of(WebKitWebView* view);
    ShellWindow* main_window() { return window("main"); }

    void emit(std::string_view name, std::string_view payload_json);
    void evaluate(ShellWindow& window, const std::vector<std::string>& scripts);

    const AppContext& context() const { return context_; }
    const launcher::CommandDispatcher& dispatcher() const { return dispatcher_; }

    // Called by the signal handlers.
    void window_destroyed(ShellWindow& window);
    // A window opened by a page (window.open, links to a new window): a plain
    // decorated window labelled "popup-<n>".
    WebKitWebView* open_popup(WebKitWebView* opener);

private:
    std::expected<void, std::string> create_window(const MainWindowSettings& settings);
    void connect_view_handlers(ShellWindow& window);
    int popups_opened_ = 0;

    AppContext context_;
    launcher::CommandDispatcher dispatcher_;
    std::shared_ptr<DesktopLink> link_;
    RunOptions options_;
    WebKitWebContext* web_context_ = nullptr;
    std::vector<std::unique_ptr<ShellWindow>> windows_;
};

// Presses (remembered for window drags) and the resize edges of a window
// without decorations.
void connect_frame_handlers(ShellWindow& window);

// Lets a WebDriver session drive the window "main" (RunOptions::automation).
void allow_automation(ShellApp& app, WebKitWebContext* context);

// The app:// scheme: the page's files and the IPC endpoint.
void handle_scheme_request(ShellApp& app, WebKitURISchemeRequest* request);
// An admitted call of a built-in command.
void run_builtin_command(ShellApp& app, ShellWindow& caller, const launcher::IpcRequest& request,
                         const launcher::Reply& reply);

}  // namespace quorvel::shell
