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
    // The window "main": the start page's address within the page's files,
    // the address of the shell's own load of it while that waits for the
    // engine's decision, and a reload waiting for the main loop.
    std::string start_url;
    std::optional<std::string> own_load;
    guint reload_source = 0;
    // The window "main": addresses it was sent to by the user's action (a
    // click, a key) whose loads have not yet come to their response; only
    // these go on to the user's browser. The latest few are kept.
    std::deque<std::string> user_navigations;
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
    // A request to close the window: true when it is turned down, because
    // the program must go on; the windows are hidden then, and the main
    // window closes once the program may end.
    bool hold_close(ShellWindow& window);
    // Shows the embedded start document in the window as a document of the
    // page's origin; a reload does that again, once the engine's decision
    // that asked for it is over.
    std::expected<void, std::string> load_page(ShellWindow& window);
    void reload_page(ShellWindow& window);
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
    guint close_poll_ = 0;  // the timer that waits to close the hidden main window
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
// Hands an http:// or https:// address to the user's default browser, as one
// argument and never through a shell, without waiting; the system's text on
// failure.
std::expected<void, std::string> open_in_browser(const std::string& url);

// An admitted call of a built-in command.
void run_builtin_command(ShellApp& app, ShellWindow& caller, const launcher::IpcRequest& request,
                         const launcher::Reply& reply);

}  // namespace quorvel::shell
