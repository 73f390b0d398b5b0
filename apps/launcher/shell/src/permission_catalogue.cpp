// The catalogue of the window layer's core plugins. Every plugin lists its
// commands; the permissions follow from the naming rule (one "allow-" and one
// "deny-" permission per command); the default sets are listed here in the
// order in which they are stored.

#include <array>
#include <span>
#include <string_view>

#include "quorvel/shell/permissions.hpp"

namespace quorvel::shell {
namespace {

using Names = std::span<const std::string_view>;

// The count is written out by hand, so a new command needs both its sorted place in the list and a
// higher count. One name too many does not compile, and one too few leaves an empty name at the
// end, which the static_assert on sorted_names turns down.
constexpr std::array<std::string_view, 18> kAppCommands = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "exit",
    "fetch_data_store_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "restart",
    "set_activation_policy",
    "set_app_theme",
    "set_dock_visibility",
    "supports_multiple_windows",
    "toolkit_version",
    "version",
};
// These are finished permission identifiers, copied as they stand, so each has to be spelled the
// way permission_identifier would build it: bundle_type becomes allow-bundle-type. The count must
// match the entries here too, because sorted_names looks at the command lists and not at the
// default sets.
constexpr std::array<std::string_view, 8> kAppDefault = {
    "allow-version",         "allow-name",
    "allow-toolkit-version", "allow-identifier",
    "allow-bundle-type",     "allow-register-listener",
    "allow-remove-listener", "allow-supports-multiple-windows",
};

constexpr std::array<std::string_view, 4> kEventCommands = {"emit", "emit_to", "listen", "unlisten"};
// This set covers all four event commands, yet it is still written out because the stored order
// matters: leaving it empty would give the alphabetical order of kEventCommands, with allow-emit
// first instead of allow-listen.
constexpr std::array<std::string_view, 4> kEventDefault = {"allow-listen", "allow-unlisten", "allow-emit",
                                                           "allow-emit-to"};

// No default list goes with this one, so the default set is derived from it in the same order:
// allow-from-bytes, allow-from-path, allow-new, allow-rgba, allow-size. A command added here is
// therefore allowed by default at once.
constexpr std::array<std::string_view, 5> kImageCommands = {"from_bytes", "from_path", "new", "rgba", "size"};

constexpr std::array<std::string_view, 22> kMenuCommands = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};

// As with the image commands, the default set follows from this list, so a new name here also
// widens what "core:path:default" allows.
constexpr std::array<std::string_view, 9> kPathCommands = {
    "basename",  "dirname", "extname",           "is_absolute",          "join",
    "normalize", "resolve", "resolve_directory", "resolve_external_bin",
};

constexpr std::array<std::string_view, 1> kResourcesCommands = {"close"};

constexpr std::array<std::string_view, 16> kTrayCommands = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_templated",
    "set_icon_with_as_template",
    "set_menu",
    "set_native_icon",
    "set_show_menu_on_left_click",
    "set_show_menu_on_right_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
    "show_menu",
};

constexpr std::array<std::string_view, 18> kWebviewCommands = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
// Commands such as create_webview, set_webview_position and webview_close are left out. They still
// get their allow and deny permissions, but the default set does not contain them.
constexpr std::array<std::string_view, 4> kWebviewDefault = {"allow-get-all-webviews", "allow-webview-position",
                                                             "allow-webview-size", "allow-internal-toggle-devtools"};

// The order is by character code, in which an underscore comes before the lower-case letters. That
// is why set_min_size stands before set_minimizable, and set_max_size before set_maximizable.
constexpr std::array<std::string_view, 79> kWindowCommands = {
    "activity_name",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "outer_size_constraints",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "scene_identifier",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
// A window command missing here is not allowed by default: internal_toggle_maximize is in the set,
// while toggle_maximize, start_dragging and close are not. A new entry in kWindowCommands stays
// out until it is added here by hand.
constexpr std::array<std::string_view, 28> kWindowDefault = {
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize",
};

// The order in which "core" stores the other plugins' default sets.
constexpr std::array<std::string_view, 9> kCoreDefault = {
    "core:path:default",  "core:event:default",     "core:window:default", "core:webview:default", "core:app:default",
    "core:image:default", "core:resources:default", "core:menu:default",   "core:tray:default",
};

// Command lists are kept sorted, unique and without blanks (a short list in a
// longer std::array would be padded with empty names).
template <std::size_t N>
constexpr bool sorted_names(const std::array<std::string_view, N>& names) {
    // Demanding that each name is strictly less than the next proves order and uniqueness in one
    // pass, since two equal neighbours fail the test as well. The i > 0 guard keeps the first name
    // from being compared with one before the array.
    for (std::size_t i = 0; i < N; ++i)
        if (names[i].empty() || (i > 0 && !(names[i - 1] < names[i]))) return false;
    return true;
}
// The lists are named one by one and not taken from kPlugins, so the list of a new plugin has to
// be added here to be checked. A list out of order then stops the build.
static_assert(sorted_names(kAppCommands) && sorted_names(kEventCommands) && sorted_names(kImageCommands) &&
              sorted_names(kMenuCommands) && sorted_names(kPathCommands) && sorted_names(kResourcesCommands) &&
              sorted_names(kTrayCommands) && sorted_names(kWebviewCommands) && sorted_names(kWindowCommands));

// One row of the catalogue's source data. The spans own nothing; they point into the constexpr
// arrays above, which live as long as the program.
struct PluginTable {
    // Becomes the plugin's key in the catalogue. The entries of kCoreDefault refer to it with
    // ":default" appended, so a renamed key has to be changed there as well.
    std::string_view key;
    Names commands;
    // Empty: the default set allows every command, in the order listed above.
    Names default_set;
};

// An empty third column means that everything is allowed by default, not nothing. A plugin that
// should allow only some commands needs a list of its own.
constexpr std::array<PluginTable, 9> kPlugins = {{
    {"core:app", kAppCommands, kAppDefault},
    {"core:event", kEventCommands, kEventDefault},
    {"core:image", kImageCommands, {}},
    {"core:menu", kMenuCommands, {}},
    {"core:path", kPathCommands, {}},
    {"core:resources", kResourcesCommands, {}},
    {"core:tray", kTrayCommands, {}},
    {"core:webview", kWebviewCommands, kWebviewDefault},
    {"core:window", kWindowCommands, kWindowDefault},
}};

PermissionGroup default_group(std::vector<std::string> permissions) {
    return {.identifier = "default", .description = "", .permissions = std::move(permissions)};
}

// Builds both permissions of each command in one pass. For emit_to these are allow-emit-to, which
// lists emit_to as allowed, and deny-emit-to, which lists it as denied; the command keeps its
// underscore and only the identifier is rewritten.
PluginPermissions plugin_permissions(const PluginTable& table) {
    PluginPermissions plugin;
    std::vector<std::string> defaults;
    for (std::string_view command : table.commands) {
        PermissionEntry allow, deny;
        allow.identifier = permission_identifier("allow-", command);
        allow.allowed_commands = {std::string(command)};
        deny.identifier = permission_identifier("deny-", command);
        deny.denied_commands = {std::string(command)};
        // The identifier is copied before the entry is moved into the map on the next line;
        // afterwards allow no longer holds a dependable value.
        if (table.default_set.empty()) defaults.push_back(allow.identifier);
        plugin.permissions.emplace(allow.identifier, std::move(allow));
        plugin.permissions.emplace(deny.identifier, std::move(deny));
    }
    // With an empty default_set this loop adds nothing and the names gathered above remain.
    // Otherwise those were never gathered, so the two sources do not mix.
    for (std::string_view id : table.default_set) defaults.emplace_back(id);
    plugin.default_set = default_group(std::move(defaults));
    return plugin;
}

}  // namespace

// Only underscores in the command are replaced, and the prefix is taken over unchanged: "allow-"
// and set_size give allow-set-size.
std::string permission_identifier(std::string_view prefix, std::string_view command) {
    std::string id(prefix);
    for (char c : command) id.push_back(c == '_' ? '-' : c);
    return id;
}

// Builds a new catalogue on each call. The "core" entry gets no permissions of its own, only a
// default set whose members name the default sets of the plugins, such as "core:path:default" for
// the entry "core:path".
PermissionCatalogue core_permission_catalogue() {
    PermissionCatalogue catalogue;
    catalogue["core"].default_set = default_group({kCoreDefault.begin(), kCoreDefault.end()});
    for (const PluginTable& table : kPlugins) catalogue.emplace(std::string(table.key), plugin_permissions(table));
    return catalogue;
}

}  // namespace quorvel::shell
