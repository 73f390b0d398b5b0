#pragma once
// The application: the window "main" with its web view showing the embedded
// page as a document of http://localhost, the app:// scheme with the page's
// files and the IPC endpoint, the built-in commands and events, on GTK's main
// loop. No GTK in this header.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "quorvel/launcher/ipc.hpp"
#include "quorvel/shell/app_config.hpp"
#include "quorvel/shell/desktop.hpp"

namespace quorvel::shell {

class ShellApp;
struct ShellWindow;

// A window of the running application, for the setup step. Main thread only.
class WindowHandle {
public:
    explicit WindowHandle(ShellWindow& window) : window_(&window) {}
    const std::string& label() const;
    void show();
    void unminimize();
    void set_focus();
    bool is_maximized() const;
    // The size of the content area in logical pixels (held to the minimum).
    void set_size(int width, int height);
    void close();

private:
    ShellWindow* window_;
};

// What the setup step sees of the application.
class AppHandle {
public:
    explicit AppHandle(ShellApp& app) : app_(&app) {}
    // The window with this label; nothing when there is none.
    std::optional<WindowHandle> window(std::string_view label);

private:
    ShellApp* app_;
};

using SetupStep = std::function<void(AppHandle&)>;

// Asked on the main thread when the window "main" is closed: true while the
// program must go on without it (a game is still playing).
using KeepRunning = std::function<bool()>;

// How the application runs, beyond its configuration.
struct RunOptions {
    // Lets one WebDriver client (WebKitWebDriver) drive the window "main":
    // the web context allows automation and the window's web view is made
    // under its control. For the end-to-end tests only; never on by default
    // (the launcher turns it on with its --automation switch).
    bool automation = false;
    // Asked on the main thread when the window "main" is closed: true while
    // the program must go on without it (a game is still playing); the
    // window is then hidden, and closed once it answers false.
    KeepRunning keep_running;
};

// Builds the application from the context (the window of its settings, the
// page from its asset table, admission by its command permissions), runs the
// setup step once, and runs GTK's main loop on this thread, the main thread,
// until the window "main" is closed. A close while keep_running says true
// hides the windows instead and lets the loop run on until it says false
// (asked every 100 ms), then closes the window. The web view keeps its data
// (local storage) in "<data home>/<identifier>/webview", data home being
// $XDG_DATA_HOME or else ~/.local/share. Fails, before any window is shown,
// when GTK cannot start (no display).
std::expected<void, std::string> run_application(AppContext context, launcher::CommandDispatcher dispatcher,
                                                 GtkDesktop& desktop, SetupStep setup, RunOptions options = {});

}  // namespace quorvel::shell
