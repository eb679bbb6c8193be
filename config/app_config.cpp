/*
 * Builds the compiled-in configuration as plain values. app_configuration puts the window and the
 * policy text from the two local helpers together with the identity, build and bundle data;
 * package_record stands apart. Each call answers a new value, so a caller that changes its copy
 * affects no other. Several structures are filled by position, so the order of fields in the
 * header matters: swapping two of the same type still compiles.
 */
#include "config/app_config.hpp"

#include <string>

namespace dupliscope::config {

namespace {

std::string content_security_policy() {
    // img-src replaces default-src for images. The * there does not cover blob: or data:, so those
    // schemes are listed by name.
    const std::string asset = kAssetProtocolHost;
    return "default-src 'self' 'unsafe-inline' 'unsafe-eval'; img-src 'self' asset: https://" + asset +
           " http://" + asset + " blob: data: *";
}

WindowSettings main_window() {
    WindowSettings w{};
    w.label = "main";
    w.create_at_start = true;
    w.start_page = "index.html";
    w.centered = false;
    w.width = 1200;
    w.height = 800;
    w.resizable = w.maximizable = w.minimizable = w.closable = true;
    w.title = "Dupliscope";
    w.fullscreen = false;
    w.focus = w.focusable = true;
    w.transparent = true;
    w.maximized = true;
    w.visible = true;
    w.decorations = false;  // the page draws its own title bar
    w.always_on_bottom = w.always_on_top = w.visible_on_all_workspaces = false;
    w.content_protected = w.skip_taskbar = false;
    w.shadow = true;
    w.incognito = false;  // the page's preferences live in local storage between runs
    w.zoom_hotkeys = false;
    w.browser_extensions = false;
    w.use_https_scheme = false;
    w.devtools = true;
    w.drag_drop = true;
    return w;
}

}  // namespace

AppConfiguration app_configuration() {
    AppConfiguration c{};
    c.identity = {"Dupliscope", "dupliscope", "5.0.0", "com.tarnwick.dupliscope"};
    c.windows = {main_window()};
    // By position: policy, no separate development policy, prototype freezing off, asset protocol
    // off. The names at the end must match the identifiers that capabilities() gives its entries.
    c.security = {content_security_policy(), std::nullopt, false, false, {"default", "fs-scope"}};
    c.tray_icon = false;
    c.menu = false;
    c.macos_private_api = false;
    c.global_api = true;
    c.gtk_application_id = false;
    c.build = {"http://localhost:1420", "../dist"};
    c.bundle = {
        {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"},
        "windows/EULA.txt"};
    return c;
}

PackageRecord package_record() {
    // The version also stands in the identity above; the two literals are not linked, so change
    // them together.
    return {"Dupliscope", "5.0.0", "you",
            "Find duplicate and look-alike photos and clear out the spares safely.", "quiet-harbor"};
}

}  // namespace dupliscope::config
