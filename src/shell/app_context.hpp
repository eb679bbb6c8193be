#pragma once
// Everything the shell is built from, assembled once per run before the shell exists and
// read-only afterwards.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "shell/page_assets.hpp"
#include "shell/permissions.hpp"

namespace dupliscope {

struct SemanticVersion {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release, build;
};

struct ParsedUrl {
    std::string scheme, host;
    uint16_t port = 0;
    std::string path;
};

struct AppContext {
    config::AppConfiguration config;
    const PageAssetSet* page = nullptr;
    std::span<const unsigned char> window_icon;  // 32 x 32 RGBA
    config::PackageRecord package;
    SemanticVersion package_version;
    ParsedUrl dev_url;
    PermissionSet permissions;
    std::vector<std::string> global_api_scripts;  // core, dialog, file system, opener, in this order
};

// Throws std::invalid_argument when one of its fixed texts does not parse.
AppContext build_app_context();

SemanticVersion parse_semantic_version(const std::string& text);
ParsedUrl parse_url(const std::string& text);

}  // namespace dupliscope
