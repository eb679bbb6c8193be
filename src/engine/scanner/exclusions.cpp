#include "engine/scanner/exclusions.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/core/utf8.hpp"
#include "engine/scanner/scan_roots.hpp"

namespace dupliscope {

namespace {

// The volume trash's name. Each account's trash on a volume is this name, "-" and the account's
// number, and a pattern ending in this name covers all of them: a photo and its copy in anyone's
// trash must never form a group.
constexpr std::string_view kVolumeTrash = ".Trash";

// Whether the name that starts at `at` is "-" and digits up to a separator or the end.
bool account_suffix_at(std::string_view text, size_t at) {
    if (at >= text.size() || text[at] != '-') return false;
    size_t end = at + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return end > at + 1 && (end == text.size() || text[end] == '/');
}

// One rule for every pattern, built-in or the user's: see is_excluded in the header.
bool matches(std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return true;
    const bool names_volume_trash =
        pattern.ends_with(kVolumeTrash) &&
        (pattern.size() == kVolumeTrash.size() || pattern[pattern.size() - kVolumeTrash.size() - 1] == '/');
    // A pattern that ends in "/" ends at a separator by itself.
    const auto ends_at_boundary = [&](size_t end) {
        return pattern.back() == '/' || end == text.size() || text[end] == '/' ||
               (names_volume_trash && account_suffix_at(text, end));
    };
    if (pattern.front() == '/') return text.starts_with(pattern) && ends_at_boundary(pattern.size());
    for (size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + 1)) {
        const bool begins_at_boundary = at == 0 || text[at - 1] == '/';
        if (begins_at_boundary && ends_at_boundary(at + pattern.size())) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> default_exclusions() {
    std::vector<std::string> patterns = {
        // System folders: no user photo lives there, and walking them is slow or endless. Not all of
        // /run: removable drives are mounted under /run/media/USER and must scan, and so must
        // phones and network shares that the desktop mounts under /run/user/UID/gvfs. Only the
        // document portal is left out: its files are other names of files in the home folder, and
        // a photo must never be offered as a duplicate of itself.
        "/proc", "/sys", "/dev", "/run/user/" + std::to_string(::getuid()) + "/doc", "/boot", "/usr", "/opt",
        "/var/lib", "lost+found",
        // The trash: ".Trash" covers each volume's shared ".Trash" folder and every account's
        // ".Trash-UID" (on FAT and exFAT drives anyone can read another account's trash);
        // ".local/share" holds the home trash. A photo and its recycled copy must never form a group.
        std::string(kVolumeTrash), ".local/share", ".config",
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

std::vector<std::string> resolve_exclusions(const std::vector<std::string>& patterns) {
    std::vector<std::string> resolved;
    resolved.reserve(patterns.size());
    for (const auto& pattern : patterns)
        resolved.push_back(pattern.starts_with('/') ? resolve_scan_root(pattern) : pattern);
    return resolved;
}

}  // namespace dupliscope
