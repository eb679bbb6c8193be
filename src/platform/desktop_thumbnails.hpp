#pragma once
// The freedesktop thumbnail cache that file managers fill
// ($XDG_CACHE_HOME/thumbnails/{x-large,large,normal}/<md5 of the file URI>.png). We only read it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dupliscope {

// "file:///..." for an absolute path (a relative one is made absolute first), escaped as the
// cache's writers escape it.
std::optional<std::string> thumbnail_file_uri(const std::filesystem::path& file);

// $XDG_CACHE_HOME/thumbnails, or ~/.cache/thumbnails when the variable is unset or relative.
std::optional<std::filesystem::path> thumbnail_cache_root();

// The PNG bytes of the largest cached thumbnail of `file` that is still current: its
// Thumb::MTime text equals the file's modification time in seconds. Nothing otherwise.
std::optional<std::vector<uint8_t>> read_desktop_thumbnail(const std::filesystem::path& file);

}  // namespace dupliscope
