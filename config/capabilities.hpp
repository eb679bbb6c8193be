#pragma once
// The page's permissions as written: two capabilities, "default" and "fs-scope", for the window
// "main" and the program's own page only. The shell resolves them into one permission set.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dupliscope::config {

// One entry of a scope: `key` is "url" (opener) or "path" (file system), `pattern` a wildcard.
struct ScopeRule {
    std::string_view key;
    std::string_view pattern;
};

struct CommandGrant {
    std::string command;           // "group/name"
    std::vector<ScopeRule> scope;  // a command scope, or empty
};

struct Capability {
    std::string_view identifier;
    std::vector<std::string_view> windows;  // window label patterns
    bool local_page_only;                   // granted to the program's own page, never a remote one
    std::vector<CommandGrant> commands;
    std::vector<std::pair<std::string_view, std::vector<ScopeRule>>> global_scopes;  // plug-in -> allow rules
};

std::vector<Capability> capabilities();

}  // namespace dupliscope::config
