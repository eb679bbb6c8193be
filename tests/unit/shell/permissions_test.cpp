// The page's permission set: which shell services the page may call, and the opener's scope.
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include "config/capabilities.hpp"

namespace dupliscope {
namespace {

// Resolved on the first call and then shared by the tests below; the reference is const, so no
// test can change what another one sees.
const PermissionSet& permissions() {
    static const PermissionSet set = resolve_permissions(config::capabilities());
    return set;
}

// The call site that gets grants in these tests: the main window, showing a page of the program's
// own origin. The cases below vary one side of it at a time.
const CallSite kMainLocal{"main", "main", true, "dupliscope://localhost/index.html"};

TEST(Permissions, CheckGrantsOrRefusesWithTheExactText) {
    struct Case {
        CallSite site;
        std::string command;
        bool granted;
    };
    // Differs from kMainLocal in its labels but is still local, so a refusal here comes from the
    // window and not from the page's address.
    const CallSite other_window{"settings", "settings", true, "dupliscope://localhost/"};
    // Carries the main window's labels but is not local: the right window showing a foreign page
    // must still be refused.
    const CallSite remote{"main", "main", false, "https://example.com/"};
    const Case cases[] = {
        // What the page uses.
        {kMainLocal, "shell:event/listen", true},
        {kMainLocal, "shell:event/unlisten", true},
        {kMainLocal, "shell:dialog/open", true},
        {kMainLocal, "shell:opener/open_url", true},
        {kMainLocal, "shell:window/start_dragging", true},
        {kMainLocal, "shell:window/internal_toggle_maximize", true},
        // Window queries pass; changing the window through the shell does not.
        {kMainLocal, "shell:window/is_maximized", true},
        {kMainLocal, "shell:window/minimize", false},
        {kMainLocal, "shell:window/close", false},
        {kMainLocal, "shell:window/toggle_maximize", false},
        {kMainLocal, "shell:window/set_title", false},
        {kMainLocal, "shell:window/set_size", false},
        {kMainLocal, "shell:window/start_resize_dragging", false},
        // The file-system plug-in: reading passes the check, writing does not.
        {kMainLocal, "shell:fs/read_file", true},
        {kMainLocal, "shell:fs/read_dir", true},
        {kMainLocal, "shell:fs/read", true},
        {kMainLocal, "shell:fs/write_file", false},
        {kMainLocal, "shell:fs/remove", false},
        {kMainLocal, "shell:fs/rename", false},
        {kMainLocal, "shell:opener/open_path", false},
        {kMainLocal, "shell:webview/internal_toggle_devtools", true},
        {kMainLocal, "shell:webview/create_webview_window", false},
        {kMainLocal, "shell:app/version", true},
        {kMainLocal, "shell:app/app_hide", false},
        {kMainLocal, "shell:nothing/here", false},
        {kMainLocal, "shell:event", false},
        // Another window, or a page that is not ours, gets nothing.
        {other_window, "shell:event/listen", false},
        {remote, "shell:event/listen", false},
        {remote, "shell:window/start_dragging", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " from " + std::string(c.site.window_label));
        // On success the result holds the grants that matched, otherwise the refusal text.
        auto result = check_permission(permissions(), c.site, c.command);
        EXPECT_EQ(result.has_value(), c.granted);
        if (!result) {
            // The wording is the same whether the command is unknown, malformed like
            // "shell:event", not granted, or called from the wrong place.
            EXPECT_EQ(result.error(), "Command " + c.command + " not allowed by ACL");
        } else {
            EXPECT_FALSE(result->empty());
        }
    }
}

TEST(Permissions, ResolvedSetHasTheScopesOfBothCapabilities) {
    const auto& set = permissions();
    EXPECT_TRUE(set.denied.empty());
    EXPECT_FALSE(set.own_manifest);
    ASSERT_EQ(set.command_scopes.size(), 1u);  // the file-system read command's scope
    // The set is keyed without the "shell:" prefix that callers send: "shell:fs/read" is looked up
    // as "fs/read".
    const auto& read = set.allowed.at("fs/read");
    ASSERT_EQ(read.size(), 1u);
    // A grant holds only a key into command_scopes, not the scope itself. The assertion has to
    // come first because the next line dereferences that key.
    ASSERT_TRUE(read[0].scope.has_value());
    EXPECT_EQ(set.command_scopes.at(*read[0].scope).allow.size(), 3u);
    // Global scopes are keyed by plug-in name, so they are counted apart from the one command
    // scope above.
    EXPECT_EQ(set.global_scopes.at("fs").allow.size(), 3u);
    EXPECT_EQ(set.global_scopes.at("opener").allow.size(), 4u);
    // This is why other windows and remote pages get nothing: each grant names the main window
    // alone and carries no remote address.
    for (const auto& [command, grants] : set.allowed)
        for (const auto& grant : grants) {
            EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << command;
            EXPECT_FALSE(grant.remote_url.has_value()) << command;
        }
}

TEST(Permissions, OpenerScopeAllowsWebMailAndTelephoneOnly) {
    // Opening an address takes two checks in order: the command must be granted first, and the
    // grants that returns are then passed to the scope check for the address itself.
    auto grants = check_permission(permissions(), kMainLocal, "shell:opener/open_url");
    ASSERT_TRUE(grants.has_value());
    struct Case {
        std::string url;
        bool allowed;
    };
    // A known scheme is not enough: "https:/x" has one slash and is refused, as is an empty
    // address.
    const Case cases[] = {
        {"http://example.com/", true},
        {"https://example.com/a?b=c#d", true},
        {"mailto:someone@example.com", true},
        {"tel:+441234567", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/", false},
        {"https:/x", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto result = check_url_scope(permissions(), *grants, c.url);
        EXPECT_EQ(result.has_value(), c.allowed);
        if (!result) {
            EXPECT_EQ(result.error(), "Not allowed to open url " + c.url);
        }
    }
}

// The pattern must cover the text from end to end and case counts. "a*b*c" fails on "aXXbYY"
// because nothing is left to match the final c, while "**" also matches an empty text and "?"
// stands for one character, here the t of "tel:1".
TEST(Permissions, WildcardsMatchWholeTexts) {
    EXPECT_TRUE(wildcard_match("main", "main"));
    EXPECT_FALSE(wildcard_match("main", "main2"));
    EXPECT_FALSE(wildcard_match("main", "Main"));
    EXPECT_TRUE(wildcard_match("http://*", "http://a/b/c"));
    EXPECT_TRUE(wildcard_match("**", ""));
    EXPECT_TRUE(wildcard_match("a*b*c", "aXXbYYc"));
    EXPECT_FALSE(wildcard_match("a*b*c", "aXXbYY"));
    EXPECT_TRUE(wildcard_match("?el:*", "tel:1"));
}

}  // namespace
}  // namespace dupliscope
