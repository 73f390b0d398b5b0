#pragma once
// Command permissions: which built-in commands of the window layer a page may
// call. The catalogue describes every permission of the layer's core plugins
// (two per command, "allow-x" and "deny-x", and one default set per plugin);
// the grants are the application's one capability resolved into a list of
// grants per command key ("plugin:window|close"); admission decides each call
// from the grants alone. Built once at start-up and never changed.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel/shell/glob.hpp"

namespace quorvel::shell {

struct PermissionEntry {
    std::string identifier;  // "allow-..." or "deny-..."
    std::optional<std::string> description;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<nlohmann::json>> scope_allow;
    std::optional<std::vector<nlohmann::json>> scope_deny;
    std::optional<std::vector<std::string>> platforms;
    std::optional<std::uint64_t> version;
};

struct PermissionGroup {
    std::string identifier;
    std::string description;
    // Identifiers of the same plugin's permissions, or "<plugin key>:<identifier>"
    // references to another plugin's.
    std::vector<std::string> permissions;
};

struct PluginPermissions {
    std::optional<PermissionGroup> default_set;
    std::map<std::string, PermissionEntry> permissions;
    std::map<std::string, PermissionGroup> named_sets;
    std::optional<nlohmann::json> global_scope_schema;
};

// Plugin key ("core", "core:window", ...) to its permissions, in byte order.
using PermissionCatalogue = std::map<std::string, PluginPermissions>;

// Where the calling page was loaded from.
struct CallOrigin {
    enum class Kind { local, remote } kind = Kind::local;
    std::string url;  // Kind::remote: the page's address

    static CallOrigin local() { return {}; }
    static CallOrigin remote(std::string url) { return {Kind::remote, std::move(url)}; }
};

// The origin a grant admits: local pages, or remote pages whose address
// matches the pattern.
struct GrantContext {
    CallOrigin::Kind kind = CallOrigin::Kind::local;
    std::optional<GlobPattern> url_pattern;
};

struct CommandGrant {
    GrantContext context;
    std::vector<GlobPattern> window_patterns;
    std::vector<GlobPattern> webview_patterns;
    std::optional<std::uint64_t> scope_id;
};

struct CommandGrants {
    std::map<std::string, std::vector<CommandGrant>> allowed;  // command key to its grants
    std::map<std::string, std::vector<CommandGrant>> denied;
    std::map<std::uint64_t, std::vector<nlohmann::json>> command_scopes;
    std::map<std::string, std::vector<nlohmann::json>> global_scopes;
};

struct CommandAuthority {
    PermissionCatalogue catalogue;
    CommandGrants grants;
    // False: an application command from a local page needs no grant.
    bool gate_app_commands = false;
};

// A capability as written down: the windows and origins it is for and the
// permissions it gives, as "<plugin key>:<identifier>" references.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    CallOrigin::Kind origin = CallOrigin::Kind::local;
    std::vector<std::string> permissions;
};

// The catalogue of the window layer's nine core plugins and the "core" entry
// that gathers their default sets.
PermissionCatalogue core_permission_catalogue();

// The application's one capability: the window "main", local pages, the core
// default set and the window controls of the page's title bar.
Capability main_window_capability();

// Resolves a capability against the catalogue into grants per command key,
// compiling each window pattern as its grant is built. Fails with a text for
// an unknown permission or a pattern that does not compile.
std::expected<CommandGrants, std::string> resolve_capability(const PermissionCatalogue& catalogue,
                                                             const Capability& capability);

// The catalogue and the resolved main-window capability. A failure here is a
// broken build of the program, not a condition to handle: it ends the
// configuration thread (throws base::FatalError).
CommandAuthority build_command_authority();

// "plugin:window|close" for the plugin key "core:window" and "close".
std::string command_key(std::string_view plugin_key, std::string_view command);

// The permission identifier of a command: "allow-" or "deny-" and the
// command's name with '_' written as '-'.
std::string permission_identifier(std::string_view prefix, std::string_view command);

// The caller of one IPC call, as the window layer saw it (never as the request
// said).
struct CallSite {
    std::string_view window_label;
    std::string_view webview_label;
    CallOrigin origin;
};

enum class Admission {
    application_command,  // hand to the application's dispatcher
    builtin_command,      // run the window layer's own command
    refused,              // answer "Command {} not allowed by ACL"
};

Admission admit(const CommandAuthority& authority, std::string_view command, const CallSite& caller);

// A name starting with "plugin:": "plugin:window|close" is plugin "window",
// command "close". Nothing for an application command's name.
struct BuiltinName {
    std::string_view plugin;
    std::string_view command;
};
std::optional<BuiltinName> split_builtin_name(std::string_view name);

std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

}  // namespace quorvel::shell
