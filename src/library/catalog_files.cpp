/*
 * Looks up paths with stat and joins or splits path texts without touching the disk. Failures come
 * back as false, nothing or a shorter list, without a reason.
 */
#include "library/catalog_files.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace dupliscope {

bool path_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<unsigned long long> file_size_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<unsigned long long>(info.st_size);
}

// "/a" and "b" give "/a/b", "/a/" and "b" give the same, and an empty base with "b" gives "b",
// still relative.
std::string join_path(std::string_view base, std::string_view part) {
    if (part.starts_with('/')) return std::string(part);
    std::string joined(base);
    if (!joined.empty() && !joined.ends_with('/')) joined += '/';
    joined += part;
    return joined;
}

// "a.tar.gz" gives "gz", and "a." gives an empty text rather than nothing. The result points into
// the caller's text, which must outlive it.
std::optional<std::string_view> name_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string_view name_stem(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::vector<FolderEntry> list_folder(const std::string& folder) {
    std::vector<FolderEntry> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::path(folder), ec);
    // The error code keeps failures from throwing; one met while advancing ends the loop with the
    // entries gathered so far.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().native();
        std::string path = join_path(folder, name);
        entries.push_back({std::move(name), std::move(path)});
    }
    return entries;
}

}  // namespace dupliscope
