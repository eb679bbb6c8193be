#include "engine/scanner/exclusions.hpp"

#include "engine/core/utf8.hpp"

namespace dupliscope {

namespace {

bool matches(std::string_view text, std::string_view pattern) {
    if (text.starts_with(pattern) || text.ends_with(pattern)) return true;
    // "/" + P or P + "/" anywhere: look at every occurrence of P and its neighbours.
    for (size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + 1)) {
        if (at > 0 && text[at - 1] == '/') return true;
        if (at + pattern.size() < text.size() && text[at + pattern.size()] == '/') return true;
        if (pattern.empty()) break;
    }
    return false;
}

}  // namespace

std::vector<std::string> default_exclusions() {
    return {"C:\\Windows",          "C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData",
            "$Recycle.Bin",         "System Volume Information",
            "AppData\\Local",       "AppData\\Roaming",  "node_modules",            ".git",
            "__pycache__",          ".cache"};
}

bool is_excluded(std::string_view path, const std::vector<std::string>& patterns) {
    if (patterns.empty()) return false;
    std::string lossy;
    std::string_view text = path;
    if (!is_valid_utf8(path)) {
        lossy = utf8_lossy(path);
        text = lossy;
    }
    for (const auto& pattern : patterns)
        if (matches(text, pattern)) return true;
    return false;
}

}  // namespace dupliscope
