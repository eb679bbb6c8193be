#pragma once
// The application's configuration, compiled in: identity, the window "main", the content
// security policy, build and bundle data. No configuration file or command-line option exists.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dupliscope::config {

struct Identity {
    std::string product_name;
    std::string executable_name;
    std::string version;
    std::string identifier;  // names the application's local-data folder
};

struct WindowSettings {
    std::string label;
    bool create_at_start;
    std::string start_page;  // application path resolved against the embedded page
    bool centered;
    double width, height;  // logical pixels, restored size
    bool resizable, maximizable, minimizable, closable;
    std::string title;
    bool fullscreen, focus, focusable, transparent, maximized, visible, decorations;
    bool always_on_bottom, always_on_top, visible_on_all_workspaces, content_protected, skip_taskbar;
    bool shadow;
    bool incognito;
    bool zoom_hotkeys;
    bool browser_extensions;
    bool use_https_scheme;
    bool devtools;
    bool drag_drop;
};

struct SecuritySettings {
    std::string csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype;
    bool asset_protocol;
    std::vector<std::string> capabilities;  // identifiers, in order
};

struct BuildSettings {
    std::string dev_url;
    std::string frontend_dist;
};

struct BundleSettings {
    std::vector<std::string> icons;
    std::string licence_file;
};

struct AppConfiguration {
    Identity identity;
    std::vector<WindowSettings> windows;
    SecuritySettings security;
    bool tray_icon;
    bool menu;
    bool macos_private_api;
    bool global_api;  // inject the shell's global API object into the page
    bool gtk_application_id;
    BuildSettings build;
    BundleSettings bundle;
};

struct PackageRecord {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string build_package_name;
};

// The page's origin: the shell's custom scheme with a fixed host, the same on every run so the
// web view's local storage carries over.
inline constexpr const char* kPageScheme = "dupliscope";
inline constexpr const char* kPageOrigin = "dupliscope://localhost";
// The (disabled) asset protocol's origin, which the policy still names.
inline constexpr const char* kAssetProtocolHost = "asset.localhost";

AppConfiguration app_configuration();
PackageRecord package_record();

// The window icon: 32 x 32 pixels, 8-bit RGBA rows.
inline constexpr int kWindowIconSize = 32;
extern const unsigned char kWindowIcon[kWindowIconSize * kWindowIconSize * 4];

}  // namespace dupliscope::config
