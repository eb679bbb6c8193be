#pragma once
// The quick file hash that identifies exact duplicates: the file size in decimal, "-", and the
// MD5 of at most the first 1024 bytes. Also the full-content MD5 that confirms a collision.
// Both read only regular files (a FIFO or device named like a photo fails at once).
#include <expected>
#include <filesystem>
#include <string>

namespace dupliscope {

inline constexpr size_t kQuickHashBytes = 1024;

// "size-md5hex". The error is the file system's text: metadata or open failures, a path that is
// not a regular file, and also a read error or a short read of a non-empty file (never hashed as
// if the file were shorter).
std::expected<std::string, std::string> quick_file_hash(const std::filesystem::path& path);

// The 32 lower-case hexadecimal digits of the MD5 of the whole file, or the file system's text.
// A file that does not end at the size it had when opened (it grew or shrank meanwhile) fails too,
// and so does a read that a cancel stopped midway.
std::expected<std::string, std::string> full_content_md5(const std::filesystem::path& path);

}  // namespace dupliscope
