#include "engine/scanner/exclusions.hpp"

#include <cstdlib>

#include "engine/core/utf8.hpp"

namespace dupliscope {

namespace {

bool matches(std::string_view text, std::string_view pattern) {
    // A full folder path (such as "/dev") names one place, as a drive-letter path did where these
    // rules came from (it could never occur inside another path there): the user's own ~/dev or
    // Photos/run folder must not be dropped for containing "/dev/" or "/run/".
    if (pattern.starts_with('/')) return text.starts_with(pattern);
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
    std::vector<std::string> patterns = {
        // System folders: no user photo lives there, and walking them is slow or endless.
        "/proc", "/sys", "/dev", "/run", "/boot", "/usr", "/opt", "/var/lib", "lost+found",
        // The trash: ".Trash" also catches ".Trash-1000" at the top of a volume, and ".local/share"
        // holds the home trash. A photo and its recycled copy must never form a group.
        ".Trash", ".local/share", ".config",
        // Development and cache folders.
        "node_modules", ".git", "__pycache__", ".cache"};
    // A home trash moved elsewhere through XDG_DATA_HOME is excluded there too.
    if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home != nullptr && data_home[0] == '/') {
        std::string trash = data_home;
        if (trash.back() != '/') trash.push_back('/');
        trash += "Trash";
        if (!is_excluded(trash + "/files/x.jpg", patterns)) patterns.push_back(std::move(trash));
    }
    return patterns;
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
