/*
 * Prepares the folders of a scan: one part resolves them to real paths, the other drops folders
 * equal to or inside another one. The comparison looks at text alone, so a symlink to a listed
 * folder is only recognised when the paths were resolved beforehand.
 */
#include "engine/scanner/scan_roots.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace dupliscope {

std::string resolve_scan_root(const std::string& folder) {
    if (folder.empty()) return folder;
    // Given a null buffer, realpath allocates the result with malloc, hence the free deleter. When
    // it fails, the folder is kept as given.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : folder;
}

std::vector<std::string> resolve_scan_roots(const std::vector<std::string>& folders) {
    std::vector<std::string> out;
    out.reserve(folders.size());
    for (const auto& folder : folders) out.push_back(resolve_scan_root(folder));
    return out;
}

std::string folder_compare_key(const std::string& folder) {
    std::string key = folder;
    // Strips one slash but leaves the root whole: "/a/" becomes "/a", and "/" stays.
    if (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

std::vector<std::string> dedupe_scan_folders(const std::vector<std::string>& folders) {
    if (folders.size() < 2) return folders;

    std::vector<std::pair<std::string, const std::string*>> keyed;
    keyed.reserve(folders.size());
    for (const auto& folder : folders) keyed.emplace_back(folder_compare_key(folder), &folder);
    // Outer folders have shorter keys, so taking keys shortest first accepts a folder before any
    // folder inside it.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first.size() < b.first.size(); });

    std::vector<std::string> accepted_keys;
    std::vector<std::string> result;
    for (const auto& [key, folder] : keyed) {
        const bool covered =
            std::any_of(accepted_keys.begin(), accepted_keys.end(), [&](const std::string& a) {
                // A key that kept a trailing "/" (the folder ended in "//") loses one more here.
                const std::string b = folder_compare_key(a);
                if (key == b) return true;
                // The slash test keeps "/photos2" from counting as inside "/photos". The root
                // already ends in its slash, so "/home" under "/" is caught by the next test.
                if (key.size() > b.size() && key.starts_with(b) && key[b.size()] == '/') return true;
                return b.ends_with('/') && key.starts_with(b);
            });
        if (covered) continue;
        accepted_keys.push_back(key);
        result.push_back(*folder);
    }
    return result;
}

}  // namespace dupliscope
