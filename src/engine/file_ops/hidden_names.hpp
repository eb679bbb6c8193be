#pragma once
// Renaming and linking without ever replacing a name, and the hidden names in a photo's own folder
// that a removal in two steps sets the photo aside under.
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

namespace dupliscope {

// The name start of a photo set aside until the removal is confirmed, and of a link made to tell
// whether two paths are one file.
inline constexpr const char* kSetAsidePrefix = ".dupliscope-aside-";
inline constexpr const char* kProbePrefix = ".dupliscope-probe-";

// Gives `from` the name `to` unless `to` names something already: 0 or the errno (see
// platform/rename_no_replace.hpp for file systems without RENAME_NOREPLACE or hard links).
int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Tries `place` with fresh names "{prefix}{random}" in `folder` until one is free (`place`
// answers anything but EEXIST): the name taken, or the errno of the failure.
std::expected<std::filesystem::path, int> place_under_hidden_name(
    const std::filesystem::path& folder, std::string_view prefix,
    const std::function<int(const std::filesystem::path&)>& place);

// Renames `path` to a free hidden name in its own folder: the new path or the errno.
std::expected<std::filesystem::path, int> rename_aside(const std::filesystem::path& path);

}  // namespace dupliscope
