/*
 * Turns the configured capabilities into a permission set and checks calls and addresses against
 * it. resolve_permissions builds the set; check_permission picks the grants that fit a call's
 * name, page and label, and check_url_scope uses those grants to find the address patterns in
 * force. Both checks rest on wildcard_match, and where nothing allows a call or an address the
 * answer is a refusal. The returned grants point into the set, so it has to outlive them
 * unchanged.
 */
#include "shell/permissions.hpp"

#include <algorithm>

namespace dupliscope {

// Goes back only to the latest star, since an earlier one never needs to take more. With "a*c" and
// "abcc" the star takes nothing at first, then "b", then "bc", until the last "c" ends both texts.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern characters left over other than stars mean the text was too short.
    return p == pattern.size();
}

PermissionSet resolve_permissions(const std::vector<config::Capability>& capabilities) {
    PermissionSet set;
    uint64_t next_scope = 1;
    for (const auto& capability : capabilities) {
        std::vector<std::string> windows(capability.windows.begin(), capability.windows.end());
        for (const auto& command : capability.commands) {
            // With no remote address and no web-view patterns, the grant holds for the program's
            // own page only and matches by window label alone.
            Grant grant{std::nullopt, windows, {}, std::nullopt};
            if (!command.scope.empty()) {
                Scope scope;
                for (const auto& rule : command.scope) scope.allow.push_back(Json{{rule.key, rule.pattern}});
                // The counter moves on only in the emplace below, so the grant and its stored
                // scope share one number.
                grant.scope = next_scope;
                set.command_scopes.emplace(next_scope++, std::move(scope));
            }
            set.allowed[command.command].push_back(std::move(grant));
        }
        for (const auto& [plugin, rules] : capability.global_scopes) {
            // Capabilities that name the same plug-in group add to one scope; a later one does not
            // replace an earlier one.
            auto& scope = set.global_scopes[std::string(plugin)];
            for (const auto& rule : rules) scope.allow.push_back(Json{{rule.key, rule.pattern}});
        }
    }
    return set;
}

std::optional<std::string_view> shell_command_key(std::string_view wire_name) {
    if (!wire_name.starts_with(kShellPrefix)) return std::nullopt;
    return wire_name.substr(kShellPrefix.size());
}

namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return wildcard_match(p, label); });
}

bool grant_matches(const Grant& grant, const CallSite& site) {
    // A grant with a remote address does not serve the program's own page, and one without it does
    // not serve a remote page.
    const bool origin_ok = grant.remote_url
                               ? (!site.local_page && wildcard_match(*grant.remote_url, site.page_url))
                               : site.local_page;
    if (!origin_ok) return false;
    return any_match(grant.webviews, site.webview_label) || any_match(grant.windows, site.window_label);
}

std::string refusal(std::string_view wire_name) {
    return "Command " + std::string(wire_name) + " not allowed by ACL";
}

bool scope_matches(const std::vector<Json>& rules, std::string_view url) {
    for (const auto& rule : rules) {
        // A rule without a text under "url" is skipped, so it neither allows nor denies an
        // address.
        auto it = rule.find("url");
        if (it != rule.end() && it->is_string() && wildcard_match(it->get<std::string>(), url)) return true;
    }
    return false;
}

}  // namespace

std::expected<std::vector<const Grant*>, std::string> check_permission(const PermissionSet& set,
                                                                       const CallSite& site,
                                                                       std::string_view wire_name) {
    const auto key = shell_command_key(wire_name);
    if (!key) return std::unexpected(refusal(wire_name));
    const auto matching = [&](const std::map<std::string, std::vector<Grant>>& table) {
        std::vector<const Grant*> out;
        if (auto it = table.find(std::string(*key)); it != table.end())
            for (const auto& grant : it->second)
                if (grant_matches(grant, site)) out.push_back(&grant);
        return out;
    };
    // Denials are looked at first: one matching denied grant outweighs every allowed one.
    if (!matching(set.denied).empty()) return std::unexpected(refusal(wire_name));
    auto grants = matching(set.allowed);
    if (grants.empty()) return std::unexpected(refusal(wire_name));
    return grants;
}

std::expected<void, std::string> check_url_scope(const PermissionSet& set,
                                                 const std::vector<const Grant*>& grants,
                                                 std::string_view url) {
    std::vector<Json> allow, deny;
    if (auto it = set.global_scopes.find("opener"); it != set.global_scopes.end()) {
        allow = it->second.allow;
        deny = it->second.deny;
    }
    for (const Grant* grant : grants) {
        if (!grant->scope) continue;
        if (auto it = set.command_scopes.find(*grant->scope); it != set.command_scopes.end()) {
            allow.insert(allow.end(), it->second.allow.begin(), it->second.allow.end());
            deny.insert(deny.end(), it->second.deny.begin(), it->second.deny.end());
        }
    }
    // An empty allow list refuses every address, and a denied pattern wins over an allowed one.
    if (scope_matches(allow, url) && !scope_matches(deny, url)) return {};
    return std::unexpected("Not allowed to open url " + std::string(url));
}

}  // namespace dupliscope
