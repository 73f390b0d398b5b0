// The command permissions: the catalogue's shape, the resolved grants of the
// main window, and the admission of calls.

#include <gtest/gtest.h>

#include <set>

#include "quorvel/shell/permissions.hpp"

namespace quorvel::shell {
namespace {

// The keys granted to the window "main", in byte order.
const std::vector<std::string> kGrantedKeys = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|toolkit_version",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:path|resolve_external_bin",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_templated",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_native_icon",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_show_menu_on_right_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:tray|show_menu",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|maximize",
    "plugin:window|minimize",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|toggle_maximize",
    "plugin:window|unmaximize",
};

TEST(PermissionCatalogue, HoldsTwoPermissionsPerCommandAndTheDefaultSets) {
    PermissionCatalogue catalogue = core_permission_catalogue();
    // The counts are commands, not permissions. They add up to 172, and with an allow and a deny
    // for each command that gives the 344 checked after the loop. The "core" entry has no commands
    // and exists for its default set alone.
    const std::vector<std::pair<std::string, std::size_t>> commands = {
        {"core", 0},      {"core:app", 18},      {"core:event", 4}, {"core:image", 5},    {"core:menu", 22},
        {"core:path", 9}, {"core:resources", 1}, {"core:tray", 16}, {"core:webview", 18}, {"core:window", 79}};
    ASSERT_EQ(catalogue.size(), commands.size());
    std::size_t permissions = 0;
    for (const auto& [key, count] : commands) {
        SCOPED_TRACE(key);
        // The key is asserted before at is called, so a missing plugin shows up as a failed check
        // under its trace name instead of an exception.
        ASSERT_TRUE(catalogue.contains(key));
        const PluginPermissions& plugin = catalogue.at(key);
        ASSERT_TRUE(plugin.default_set);
        EXPECT_EQ(plugin.default_set->identifier, "default");
        EXPECT_EQ(plugin.default_set->description, "");
        EXPECT_TRUE(plugin.named_sets.empty());
        EXPECT_FALSE(plugin.global_scope_schema);
        ASSERT_EQ(plugin.permissions.size(), 2 * count);
        permissions += plugin.permissions.size();
        // Every command has its "allow-" and "deny-" permission, each about
        // that command alone; all "allow-" come first in identifier order.
        bool seen_deny = false;
        // The loop relies on the permissions being iterated in identifier order. Since "allow-"
        // sorts before "deny-", no allow entry may appear once seen_deny is set.
        for (const auto& [id, entry] : plugin.permissions) {
            EXPECT_EQ(id, entry.identifier);
            EXPECT_FALSE(entry.description || entry.scope_allow || entry.scope_deny || entry.platforms ||
                         entry.version);
            if (id.starts_with("allow-")) {
                EXPECT_FALSE(seen_deny);
                ASSERT_EQ(entry.allowed_commands.size(), 1u);
                EXPECT_TRUE(entry.denied_commands.empty());
                // The identifier is rebuilt from the command and compared with the key, which ties
                // the two spellings together: the command keeps its underscores, the identifier
                // has hyphens.
                EXPECT_EQ(permission_identifier("allow-", entry.allowed_commands[0]), id);
                const std::string deny = permission_identifier("deny-", entry.allowed_commands[0]);
                ASSERT_TRUE(plugin.permissions.contains(deny));
                // The denied commands are checked here from the allow side, by looking up the
                // partner entry. The deny branch below therefore only has to check the prefix and
                // that nothing is allowed.
                EXPECT_EQ(plugin.permissions.at(deny).denied_commands, entry.allowed_commands);
            } else {
                seen_deny = true;
                ASSERT_TRUE(id.starts_with("deny-"));
                EXPECT_TRUE(entry.allowed_commands.empty());
            }
        }
    }
    EXPECT_EQ(permissions, 344u);

    // These vectors are compared in order, so reordering a default set fails the test even when
    // its members stay the same. The core set refers to other plugins' sets by full name, whereas
    // a plugin's own set uses bare identifiers such as "allow-listen".
    EXPECT_EQ(catalogue.at("core").default_set->permissions,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
    EXPECT_EQ(catalogue.at("core:event").default_set->permissions,
              (std::vector<std::string>{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
    EXPECT_EQ(catalogue.at("core:webview").default_set->permissions,
              (std::vector<std::string>{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                                        "allow-internal-toggle-devtools"}));
    // For the largest default set only the size and the last entry are pinned here; the resulting
    // commands are covered by the key list in the main window test.
    EXPECT_EQ(catalogue.at("core:window").default_set->permissions.size(), 28u);
    EXPECT_EQ(catalogue.at("core:window").default_set->permissions.back(), "allow-internal-toggle-maximize");
}

TEST(PermissionCatalogue, DefaultSetsReachNinetySevenCommands) {
    // This capability asks for "core:default" alone, so the result shows what the nested default
    // sets expand to without the extra permissions of the main window. The event, webview and
    // window sets contribute 4 + 4 + 28 = 36 commands, and the remaining plugins contribute the
    // other 61.
    Capability defaults{.identifier = "defaults",
                        .windows = {"main"},
                        .webviews = {},
                        .origin = CallOrigin::Kind::local,
                        .permissions = {"core:default"}};
    auto grants = resolve_capability(core_permission_catalogue(), defaults);
    // The error text is streamed only when the assertion fails, so error is not called on a
    // successful result.
    ASSERT_TRUE(grants) << grants.error();
    EXPECT_EQ(grants->allowed.size(), 97u);
}

TEST(CommandGrants, MainWindowHoldsTheGrantedKeysAndNothingElse) {
    CommandAuthority authority = build_command_authority();
    // While this flag is off, application commands from a local page need no grant, which the
    // admission cases further down depend on.
    EXPECT_FALSE(authority.gate_app_commands);
    const CommandGrants& grants = authority.grants;
    // Nothing is denied and no scopes exist, so admission for the main window rests on the allowed
    // map alone.
    EXPECT_TRUE(grants.denied.empty());
    EXPECT_TRUE(grants.command_scopes.empty());
    EXPECT_TRUE(grants.global_scopes.empty());

    std::vector<std::string> keys;
    for (const auto& [key, list] : grants.allowed) keys.push_back(key);
    ASSERT_EQ(kGrantedKeys.size(), 103u);
    // Comparing whole vectors catches a missing key as well as an additional one. It also needs
    // the map to iterate in byte order, the order in which kGrantedKeys is written, so a new grant
    // must be inserted there at its sorted place. The size check before it guards the list itself
    // against an accidental edit: 103 is 6 more than the default sets give.
    EXPECT_EQ(keys, kGrantedKeys);

    for (const auto& [key, list] : grants.allowed) {
        SCOPED_TRACE(key);
        // Grants for the same key are collected in a list and not merged, so a command granted
        // twice keeps two entries. In the main window's capability this happens for is_maximized
        // only.
        EXPECT_EQ(list.size(), key == "plugin:window|is_maximized" ? 2u : 1u);
        for (const CommandGrant& grant : list) {
            // Each grant must be local, carry no URL pattern and name exactly the window "main". A
            // wider pattern here would extend the command to other windows without changing the
            // key list above.
            EXPECT_EQ(grant.context.kind, CallOrigin::Kind::local);
            EXPECT_FALSE(grant.context.url_pattern);
            ASSERT_EQ(grant.window_patterns.size(), 1u);
            EXPECT_EQ(grant.window_patterns[0].text(), "main");
            EXPECT_TRUE(grant.webview_patterns.empty());
            EXPECT_FALSE(grant.scope_id);
        }
    }
}

TEST(CommandGrants, ResolutionFailsOnUnknownPermissionsAndBadPatterns) {
    PermissionCatalogue catalogue = core_permission_catalogue();
    Capability capability = main_window_capability();
    // The unknown permission is appended to an otherwise valid list, so this shows that one bad
    // name fails the whole resolution instead of being skipped with the rest granted.
    capability.permissions.push_back("core:window:allow-fly");
    auto unknown = resolve_capability(catalogue, capability);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown permission 'core:window:allow-fly'");

    capability = main_window_capability();
    // The set opened by the bracket is never closed, so compiling the pattern fails. The error
    // names the pattern first, then the reason, so a faulty capability can be found from the text
    // alone.
    capability.windows = {"[main"};
    auto pattern = resolve_capability(catalogue, capability);
    ASSERT_FALSE(pattern);
    EXPECT_EQ(pattern.error(), "window pattern '[main': unclosed character set");

    // A set that includes itself ends instead of recursing forever.
    catalogue["core:event"].named_sets["loop"] = {"loop", "", {"core:event:loop"}};
    // The self-including set becomes the only permission, so nothing else can cause the failure.
    // The expected result is an error, not an empty set of grants.
    capability = main_window_capability();
    capability.permissions = {"core:event:loop"};
    EXPECT_FALSE(resolve_capability(catalogue, capability));
}

TEST(CommandAuthority, AdmitsCallsAsTheGrantsSay) {
    const CommandAuthority authority = build_command_authority();
    const CallOrigin local = CallOrigin::local();
    // A remote origin carries the page address, which grants with a URL pattern are matched
    // against. The main window has no such grants, so every remote case below is refused,
    // application commands included.
    const CallOrigin remote = CallOrigin::remote("https://example.org/page");
    struct Case {
        std::string command;
        std::string window;
        CallOrigin origin;
        Admission expected;
    };
    // The "plugin:" prefix, matched with case, decides which rule applies. With it a grant for the
    // window is required, and "plugin:" alone or an unknown plugin is simply not granted. Without
    // it a local call is admitted as an application command, even for "no_such_command", so
    // admission says nothing about whether the command exists. The labels "mainx" and the empty
    // one show that the pattern must match the whole label.
    const std::vector<Case> cases = {
        {"plugin:window|minimize", "main", local, Admission::builtin_command},
        {"plugin:event|listen", "main", local, Admission::builtin_command},
        {"plugin:window|internal_toggle_maximize", "main", local, Admission::builtin_command},
        {"plugin:window|is_maximized", "main", local, Admission::builtin_command},
        {"plugin:app|version", "main", local, Admission::builtin_command},
        // Defined by the catalogue but not granted.
        {"plugin:window|set_title", "main", local, Admission::refused},
        {"plugin:window|hide", "main", local, Admission::refused},
        {"plugin:window|set_size", "main", local, Admission::refused},
        {"plugin:window|destroy", "main", local, Admission::refused},
        {"plugin:nothing|at_all", "main", local, Admission::refused},
        {"plugin:", "main", local, Admission::refused},
        // Another window: no plugin command, but local application commands.
        {"plugin:window|minimize", "popup", local, Admission::refused},
        {"plugin:window|minimize", "mainx", local, Admission::refused},
        {"plugin:window|minimize", "", local, Admission::refused},
        {"quorvel_launch_game", "popup", local, Admission::application_command},
        // Application commands need no grant from a local page, whatever their name.
        {"quorvel_runtime_overview", "main", local, Admission::application_command},
        {"no_such_command", "main", local, Admission::application_command},
        {"Plugin:window|close", "main", local, Admission::application_command},
        // A remote page gets nothing.
        {"plugin:window|minimize", "main", remote, Admission::refused},
        {"plugin:event|listen", "main", remote, Admission::refused},
        {"quorvel_runtime_overview", "main", remote, Admission::refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " from " + c.window);
        // The case's label fills both name fields of the call site. The grants have no webview
        // patterns, so only the window pattern is decisive.
        EXPECT_EQ(admit(authority, c.command, {c.window, c.window, c.origin}), c.expected);
    }
}

// The built authority has no denials and no remote grants, so this test adds them by hand to reach
// those branches of admit.
TEST(CommandAuthority, DenialsAndRemoteGrantsWhenACapabilityHasThem) {
    CommandAuthority authority = build_command_authority();
    auto site = [](CallOrigin origin) { return CallSite{"main", "main", std::move(origin)}; };
    // The allowed entry is copied and stays in place, so the refusal shows that a matching denial
    // wins over a matching grant.
    authority.grants.denied["plugin:window|minimize"] = authority.grants.allowed.at("plugin:window|minimize");
    EXPECT_EQ(admit(authority, "plugin:window|minimize", site(CallOrigin::local())), Admission::refused);

    // Starting from a copy of an existing grant keeps its window pattern "main"; only the context
    // is replaced, so the origin is the one thing that differs between the two calls below.
    CommandGrant remote = authority.grants.allowed.at("plugin:window|close").front();
    remote.context = {CallOrigin::Kind::remote, GlobPattern::compile("https://*.example.org/*").value()};
    // Application commands are keyed by their bare name, without prefix or bar. A remote page
    // needs such an entry, although a local page may call the same command without one.
    authority.grants.allowed["quorvel_runtime_overview"] = {remote};
    // The first wildcard takes "a" and the last takes "x", so this address matches. The
    // example.com address below cannot match the fixed ".example.org/" part and is refused.
    EXPECT_EQ(admit(authority, "quorvel_runtime_overview", site(CallOrigin::remote("https://a.example.org/x"))),
              Admission::application_command);
    EXPECT_EQ(admit(authority, "quorvel_runtime_overview", site(CallOrigin::remote("https://example.com/x"))),
              Admission::refused);
}

TEST(CommandAuthority, NamesAndTexts) {
    // The "core:" part of the catalogue key is replaced by "plugin:", and the command follows
    // after a bar. Grants are stored under this form, the same one that calls arrive with.
    EXPECT_EQ(command_key("core:window", "close"), "plugin:window|close");
    EXPECT_EQ(permission_identifier("allow-", "start_dragging"), "allow-start-dragging");
    // Splitting takes the text between the prefix and the bar as the plugin and the rest as the
    // command, with underscores kept. A name without the prefix gives no result.
    auto name = split_builtin_name("plugin:window|start_dragging");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->plugin, "window");
    EXPECT_EQ(name->command, "start_dragging");
    EXPECT_FALSE(split_builtin_name("quorvel_pick_folder"));
    // The two texts keep apart a command that is not permitted and one that does not exist.
    EXPECT_EQ(not_allowed_text("plugin:window|hide"), "Command plugin:window|hide not allowed by ACL");
    EXPECT_EQ(not_found_text("quorvel_nope"), "Command quorvel_nope not found");
}

}  // namespace
}  // namespace quorvel::shell
