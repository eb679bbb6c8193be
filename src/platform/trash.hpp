#pragma once
// Sending a file to the desktop's trash (the freedesktop Trash), and putting one back.
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>

namespace dupliscope {

// The failure text of a file the trash could not take (it stays where it was).
inline constexpr const char* kTrashRefusedText = "left in place: the trash cannot take files from this drive";

// Moves one file or folder to the trash of its file system. When no trash can take it (no usable
// trash folder, or a file system where trashing is not supported) the call fails with the trash
// operation's own text and the file stays where it is: there is never a permanent delete instead.
std::expected<void, std::string> move_to_trash(const std::filesystem::path& path);

// Puts back a file that `move_to_trash` sent from `original`: the entry of the trash that takes
// files from there (the home trash, or the trash at the top of the file system the original's
// folder really is on) that is the file `trashed` described (by device and inode, or where the
// drive renumbers files on rename by size and time) goes back to `original`,
// never replacing anything there, and its deletion record is removed. Fails with a text that says
// where the file is, or which trash folders were searched when it was not found.
std::expected<void, std::string> restore_from_trash(const std::filesystem::path& original,
                                                    const struct stat& trashed);

}  // namespace dupliscope
