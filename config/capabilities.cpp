/*
 * Writes out, as data, which shell commands the page may call. A local helper turns a group and
 * its command names into grants without a scope; capabilities() uses it to fill two entries, a
 * general one and one for the file system, and adds the scope rules by hand. Both entries name the
 * window "main" and are limited to the local page, so a window with another label is not named by
 * either.
 */
#include "config/capabilities.hpp"

#include <initializer_list>
#include <string>

namespace dupliscope::config {

namespace {

// Appends to what is already there, one grant per name: group "app" with "version" becomes
// "app/version". The empty scope means the grant itself carries no rules; where a group has rules,
// they are pushed separately as a global scope.
void allow(std::vector<CommandGrant>& out, std::string_view group,
           std::initializer_list<std::string_view> names) {
    for (auto name : names) out.push_back({std::string(group) + "/" + std::string(name), {}});
}

// The views point at string literals, which live as long as the program, so copies of this list
// stay valid. Doubled backslashes are C++ escapes: the second pattern reads D:\**.
const std::vector<ScopeRule> kAnyPath = {{"path", "**"}, {"path", "D:\\**"}, {"path", "C:\\**"}};

}  // namespace

std::vector<Capability> capabilities() {
    Capability base{"default", {"main"}, true, {}, {}};
    // Refers into base, so every allow call below extends that entry directly; base must stay in
    // place until they are done.
    auto& c = base.commands;
    allow(c, "app",
          {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
           "shell_version"});
    allow(c, "event", {"emit", "emit_to", "listen", "unlisten"});
    allow(c, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
    allow(c, "menu",
          {"append",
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
           "text"});
    allow(c, "path",
          {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
           "resolve_directory"});
    allow(c, "resources", {"close"});
    allow(c, "tray",
          {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
           "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
    allow(c, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
    // Of the window group only the queries, a window move and the title bar's maximize toggle:
    // minimize, maximize and close go through the program's own commands.
    allow(c, "window",
          {"available_monitors",
           "current_monitor",
           "cursor_position",
           "get_all_windows",
           "inner_position",
           "inner_size",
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
           "monitor_from_point",
           "outer_position",
           "outer_size",
           "primary_monitor",
           "scale_factor",
           "theme",
           "title",
           "internal_toggle_maximize",
           "start_dragging"});
    allow(c, "dialog", {"ask", "confirm", "message", "open", "save"});
    allow(c, "opener", {"open_url", "reveal_item_in_dir"});
    // The opener grants above carry no scope, so the address patterns go here, under the same
    // group name. The key is "url" because these rules match addresses, not paths.
    base.global_scopes.push_back(
        {"opener", {{"url", "mailto:*"}, {"url", "tel:*"}, {"url", "http://*"}, {"url", "https://*"}}});

    Capability fs{"fs-scope", {"main"}, true, {}, {}};
    // Pushed by hand because allow() can only make grants with an empty scope, and this one
    // carries the path rules itself.
    fs.commands.push_back({"fs/read", kAnyPath});
    allow(fs.commands, "fs",
          {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
           "read_text_file_lines_next"});
    // The same path rules again, this time for the plug-in as a whole, since the grants made by
    // allow() just above have none of their own.
    fs.global_scopes.push_back({"fs", kAnyPath});
    return {base, fs};
}

}  // namespace dupliscope::config
