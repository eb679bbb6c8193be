#pragma once
// The page's permission set and the check every shell-service call of the page passes.
// The program's own commands are outside it: they go straight to the dispatcher.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/capabilities.hpp"
#include "engine/core/json.hpp"

namespace dupliscope {

// Shell-service calls carry this prefix; a name without it is one of the program's commands.
inline constexpr std::string_view kShellPrefix = "shell:";

struct Grant {
    std::optional<uint64_t> scope;          // a key of PermissionSet::command_scopes
    std::vector<std::string> windows;       // window label patterns
    std::vector<std::string> webviews;      // web-view label patterns
    std::optional<std::string> remote_url;  // nothing: the program's own page only
};

struct Scope {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

struct PermissionSet {
    std::map<std::string, std::vector<Grant>> allowed;  // "group/name" -> grants
    std::map<std::string, std::vector<Grant>> denied;
    std::map<uint64_t, Scope> command_scopes;
    std::map<std::string, Scope> global_scopes;  // plug-in group -> scope
    bool own_manifest = false;
};

// Who is calling: the window and web view by label, and whether the calling page is the
// program's own (served from the embedded assets) or a remote address.
struct CallSite {
    std::string_view window_label;
    std::string_view webview_label;
    bool local_page = true;
    std::string_view page_url;
};

PermissionSet resolve_permissions(const std::vector<config::Capability>& capabilities);

// "shell:window/start_dragging" -> "window/start_dragging"; nothing for a program command.
std::optional<std::string_view> shell_command_key(std::string_view wire_name);

// The grants that permit the call, or "Command {name} not allowed by ACL".
std::expected<std::vector<const Grant*>, std::string> check_permission(const PermissionSet& set,
                                                                       const CallSite& site,
                                                                       std::string_view wire_name);

// The opener's own check: the address must match one of its allowed patterns and no denied one.
std::expected<void, std::string> check_url_scope(const PermissionSet& set,
                                                 const std::vector<const Grant*>& grants,
                                                 std::string_view url);

// Wildcards: "*" matches any run of characters (also "/"), "?" one character; case-sensitive.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace dupliscope
