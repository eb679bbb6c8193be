#pragma once
// Sending a file to the desktop's trash (the freedesktop Trash).
#include <expected>
#include <filesystem>
#include <string>

namespace dupliscope {

// Moves one file or folder to the trash of its file system. When no trash can take it (no usable
// trash folder, or a file system where trashing is not supported) the call fails with the trash
// operation's own text and the file stays where it is: there is never a permanent delete instead.
std::expected<void, std::string> move_to_trash(const std::filesystem::path& path);

}  // namespace dupliscope
