// Resolution of a capability into grants per command key, and the admission
// of one call.

#include <fmt/format.h>

#include "quorvel/base/fatal.hpp"
#include "quorvel/shell/permissions.hpp"

namespace quorvel::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
// Catalogue keys of the core plugins carry this prefix, while the command names sent by the page
// do not; command_key removes it.
constexpr std::string_view kCorePrefix = "core:";

// Default sets refer to default sets; nothing deeper is legitimate, and the
// bound also stops a cycle.
constexpr int kMaxSetDepth = 8;

// Flattens permission references, sets included, into single permissions. The entries in found
// point into the catalogue, so the catalogue must outlive the resolver and stay unchanged while it
// is used. A permission reached by two routes appears twice and later yields two equal grants.
struct Resolver {
    const PermissionCatalogue& catalogue;
    std::vector<std::pair<std::string, const PermissionEntry*>> found;  // plugin key, permission

    // A reference is "<plugin key>:<identifier>"; inside a plugin's own sets
    // it may be the bare identifier.
    std::expected<void, std::string> add(std::string_view reference, std::string_view within, int depth) {
        std::string_view plugin_key = within;
        std::string_view identifier = reference;
        // The last colon splits, because plugin keys contain colons themselves:
        // "core:window:allow-close" becomes plugin "core:window" and identifier "allow-close".
        if (auto colon = reference.rfind(':'); colon != std::string_view::npos) {
            plugin_key = reference.substr(0, colon);
            identifier = reference.substr(colon + 1);
        }
        auto plugin = catalogue.find(std::string(plugin_key));
        if (plugin == catalogue.end())
            return std::unexpected(fmt::format("unknown plugin in permission '{}'", reference));
        // The capability's own references start at depth 0 and each set adds one, so depth 8 is
        // still resolved and depth 9 is an error.
        if (depth > kMaxSetDepth)
            return std::unexpected(fmt::format("permission sets nested too deeply at '{}'", reference));

        // Sets are looked up before single permissions, so a set hides a permission of the same
        // name. "default" means the default set where the plugin has one; otherwise it is looked
        // up like any other identifier.
        const PermissionGroup* group = nullptr;
        if (identifier == "default" && plugin->second.default_set) {
            group = &*plugin->second.default_set;
        } else if (auto named = plugin->second.named_sets.find(std::string(identifier));
                   named != plugin->second.named_sets.end()) {
            group = &named->second;
        }
        if (group != nullptr) {
            // Members are resolved against the plugin that owns the set, which is what lets them
            // be bare identifiers. The first failure ends the whole resolution, and what was found
            // so far is discarded by resolve_capability.
            for (const std::string& member : group->permissions)
                if (auto added = add(member, plugin->first, depth + 1); !added) return added;
            return {};
        }
        auto entry = plugin->second.permissions.find(std::string(identifier));
        if (entry == plugin->second.permissions.end())
            return std::unexpected(fmt::format("unknown permission '{}'", reference));
        found.emplace_back(plugin->first, &entry->second);
        return {};
    }
};

// All or nothing: the first pattern that does not compile gives the error. An empty list compiles
// to an empty list, which any_match answers with false.
std::expected<std::vector<GlobPattern>, std::string> compile_all(const std::vector<std::string>& patterns) {
    std::vector<GlobPattern> compiled;
    for (const std::string& text : patterns) {
        auto pattern = GlobPattern::compile(text);
        if (!pattern) return std::unexpected(fmt::format("window pattern '{}': {}", text, pattern.error()));
        compiled.push_back(std::move(*pattern));
    }
    return compiled;
}

bool any_match(const std::vector<GlobPattern>& patterns, std::string_view label) {
    for (const GlobPattern& p : patterns)
        if (p.matches(label)) return true;
    return false;
}

// The kind of origin has to agree first. After that a match of either the window label or the
// webview label is enough; the main capability lists no webview patterns, so its grants rest on
// the window label.
bool grant_admits(const CommandGrant& grant, const CallSite& caller) {
    if (grant.context.kind != caller.origin.kind) return false;
    // A remote grant without an address pattern admits no caller, so leaving the pattern out does
    // not mean every address.
    if (grant.context.kind == CallOrigin::Kind::remote &&
        !(grant.context.url_pattern && grant.context.url_pattern->matches(caller.origin.url)))
        return false;
    return any_match(grant.window_patterns, caller.window_label) ||
           any_match(grant.webview_patterns, caller.webview_label);
}

}  // namespace

// Makes the same text that the page sends as the command name, since admit looks commands up by
// it: "core:window" with "start_dragging" gives "plugin:window|start_dragging". A plugin key
// without the prefix is kept as it is.
std::string command_key(std::string_view plugin_key, std::string_view command) {
    if (plugin_key.starts_with(kCorePrefix)) plugin_key.remove_prefix(kCorePrefix.size());
    return fmt::format("{}{}|{}", kPluginPrefix, plugin_key, command);
}

// The window entry is compiled as a glob, but without wildcards it matches the label "main" alone.
// The permissions must name entries of the core catalogue, or build_command_authority fails at
// start.
Capability main_window_capability() {
    return {
        .identifier = "main-window",
        .windows = {"main"},
        .webviews = {},
        .origin = CallOrigin::Kind::local,
        .permissions = {"core:default", "core:window:allow-close", "core:window:allow-minimize",
                        "core:window:allow-maximize", "core:window:allow-unmaximize",
                        "core:window:allow-toggle-maximize", "core:window:allow-start-dragging",
                        "core:window:allow-is-maximized"},
    };
}

// Works in two passes: the references are first flattened into permissions, then each command of
// each permission gets a grant. Any unknown reference or bad pattern fails the whole capability,
// so no partial set of grants comes back.
std::expected<CommandGrants, std::string> resolve_capability(const PermissionCatalogue& catalogue,
                                                             const Capability& capability) {
    Resolver resolver{catalogue, {}};
    // A top-level reference has no surrounding plugin, hence the empty name; it is expected to
    // carry its plugin key.
    for (const std::string& reference : capability.permissions)
        if (auto added = resolver.add(reference, "", 0); !added) return std::unexpected(added.error());

    CommandGrants grants;
    for (const auto& [plugin_key, entry] : resolver.found) {
        auto add_grants =
            [&](const std::vector<std::string>& commands,
                std::map<std::string, std::vector<CommandGrant>>& into) -> std::expected<void, std::string> {
            for (const std::string& command : commands) {
                // Compiled again for each command because the grant below takes the lists over by
                // move.
                auto windows = compile_all(capability.windows);
                if (!windows) return std::unexpected(windows.error());
                auto webviews = compile_all(capability.webviews);
                if (!webviews) return std::unexpected(webviews.error());
                // The index operator creates the list for a command on first use. Several
                // permissions that name the same command add to one list, and one matching grant
                // in it is enough.
                into[command_key(plugin_key, command)].push_back(CommandGrant{
                    .context = {.kind = capability.origin, .url_pattern = std::nullopt},
                    .window_patterns = std::move(*windows),
                    .webview_patterns = std::move(*webviews),
                    .scope_id = std::nullopt,
                });
            }
            return {};
        };
        // Allowed and denied commands go into separate maps because admit gives a denial
        // precedence over a permission.
        if (auto ok = add_grants(entry->allowed_commands, grants.allowed); !ok) return std::unexpected(ok.error());
        if (auto ok = add_grants(entry->denied_commands, grants.denied); !ok) return std::unexpected(ok.error());
    }
    return grants;
}

// With gate_app_commands off, the application's own commands from a local caller skip the grants,
// while built-in ones still need them. Resolution reads the catalogue already stored in the
// authority.
CommandAuthority build_command_authority() {
    CommandAuthority authority{.catalogue = core_permission_catalogue(), .grants = {}, .gate_app_commands = false};
    auto grants = resolve_capability(authority.catalogue, main_window_capability());
    if (!grants) base::fatal(fmt::format("the command permissions cannot be built: {}", grants.error()));
    authority.grants = std::move(*grants);
    return authority;
}

// "plugin:event|listen" gives "event" and "listen". A name without the prefix gives nothing, and
// one without a bar gives an empty command.
std::optional<BuiltinName> split_builtin_name(std::string_view name) {
    if (!name.starts_with(kPluginPrefix)) return std::nullopt;
    name.remove_prefix(kPluginPrefix.size());
    auto bar = name.find('|');
    if (bar == std::string_view::npos) return BuiltinName{name, {}};
    return BuiltinName{name.substr(0, bar), name.substr(bar + 1)};
}

// Decides in a fixed order: local application commands pass while ungated, a matching denial
// refuses, and everything else needs a matching allowance. A remote caller needs a grant even for
// an application command.
Admission admit(const CommandAuthority& authority, std::string_view command, const CallSite& caller) {
    bool builtin = command.starts_with(kPluginPrefix);
    if (!builtin && !authority.gate_app_commands && caller.origin.kind == CallOrigin::Kind::local)
        return Admission::application_command;

    // A command absent from the map counts as not matched. Among the allowances that leads to
    // refusal, so an unknown built-in name is refused here.
    auto admitted_by = [&](const std::map<std::string, std::vector<CommandGrant>>& grants) {
        auto found = grants.find(std::string(command));
        if (found == grants.end()) return false;
        for (const CommandGrant& grant : found->second)
            if (grant_admits(grant, caller)) return true;
        return false;
    };
    if (admitted_by(authority.grants.denied) || !admitted_by(authority.grants.allowed)) return Admission::refused;
    return builtin ? Admission::builtin_command : Admission::application_command;
}

std::string not_allowed_text(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }
std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

}  // namespace quorvel::shell
