#pragma once
// Telling a file found under a new name from another one. Device and inode number are what a
// local file system keeps over a rename; a FUSE file system or an SMB share may give the file a new
// number with every rename (a share mounted without the server's numbers does), and there the file
// is known by its size and modification time instead (to the 2 s that FAT keeps).
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>

#include "platform/os_file.hpp"

namespace dupliscope {

// Whether the file system that holds `path` keeps inode numbers over a rename.
bool keeps_inode_numbers(const std::filesystem::path& path);

// Whether `after` (found at `path` after a rename) is the file that `before` described.
bool same_file_after_rename(const struct stat& before, const struct stat& after, const std::filesystem::path& path);

// Opens `file` again at `path`, where it was renamed to while closed: fails (and leaves it closed)
// when what is there now is not the same file.
std::expected<void, std::string> reopen_same_file(RegularFile& file, const std::filesystem::path& path);

}  // namespace dupliscope
