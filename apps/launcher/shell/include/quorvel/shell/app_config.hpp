#pragma once
// The application's configuration, fixed when the program is built: the one
// window, the package details, the default window icon, the command
// permissions and the embedded page, gathered into the AppContext from which
// the window layer is built. Nothing here is read from a file, the
// environment or the command line.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel/shell/permissions.hpp"
#include "quorvel/shell/ui_assets.hpp"
#include "quorvel/shell/window_icon.hpp"

namespace quorvel::shell {

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;  // without its '-'
    std::string build;        // without its '+'

    static std::expected<SemanticVersion, std::string> parse(std::string_view text);
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// An absolute address, "scheme://host[:port]/path".
struct AbsoluteUrl {
    std::string scheme, host;
    std::optional<std::uint16_t> port;
    std::string path;

    static std::expected<AbsoluteUrl, std::string> parse(std::string_view text);
    friend bool operator==(const AbsoluteUrl&, const AbsoluteUrl&) = default;
};

// The one window. Settings that the program sets, then the defaults that the
// page relies on; everything else is off or absent.
struct MainWindowSettings {
    std::string label = "main";
    std::string title;
    std::filesystem::path url = "index.html";  // within the page's files
    double width = 800, height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    bool center = false;
    bool decorations = true;

    bool create = true;
    bool visible = true, focus = true, focusable = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool fullscreen = false, maximized = false;
    bool shadow = true;
    bool transparent = false, always_on_top = false, always_on_bottom = false, skip_taskbar = false,
         content_protected = false, visible_on_all_workspaces = false;
    bool incognito = false;
    bool use_https_scheme = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_accelerator_keys = true;
    bool drag_drop_enabled = true;
    std::optional<bool> devtools;
    std::optional<double> x, y;
    std::optional<std::string> theme, background_color, user_agent, additional_browser_args, proxy_url, parent;
    std::optional<std::filesystem::path> data_directory;
};

struct SecuritySettings {
    std::optional<std::string> csp;      // for release builds
    std::optional<std::string> dev_csp;  // for development builds
    std::map<std::string, std::string> headers;
    bool isolation = false;
    bool freeze_prototype = false;
};

struct ApplicationSettings {
    bool with_global_api = false;  // the page brings its own copy of the bridge interface
    std::optional<std::string> tray_icon;
};

struct BuildSettings {
    AbsoluteUrl dev_url;
    std::filesystem::path frontend_dist;
    std::optional<std::string> before_dev_command, before_build_command;
};

struct PackagingSettings {
    std::vector<std::string> icons;
    std::optional<std::string> publisher, license, category, short_description, long_description;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<std::string> main_binary_name;
    std::vector<MainWindowSettings> windows;
    SecuritySettings security;
    ApplicationSettings app;
    BuildSettings build;
    PackagingSettings bundle;
    std::map<std::string, nlohmann::json> plugins;
};

struct PackageDetails {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppContext {
    AppConfig config;
    PackageDetails package;
    std::optional<WindowIcon> default_window_icon;
    CommandAuthority permissions;
    UiAssetTable assets;
};

// Builds the context around the page's asset table. Its only failures are a
// broken build of the program (a built-in value that does not parse or a
// window pattern that does not compile); they throw base::FatalError. A
// default icon that cannot be loaded is left out.
AppContext build_app_context(UiAssetTable assets);

// Runs build_app_context on a thread of its own with an 8 MiB stack and waits
// for it, as the launcher's start does.
struct ContextBuildFailure {
    enum class Kind { thread_not_created, build_failed } kind;
    std::string detail;
};
std::expected<AppContext, ContextBuildFailure> build_app_context_on_own_thread(UiAssetTable assets);

}  // namespace quorvel::shell
