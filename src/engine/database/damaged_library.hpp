#pragma once
// A library file that SQLite finds damaged would make every command fail until the user found and
// removed it by hand. It is set aside instead, under a name that says when, with its side files,
// and never deleted: the user may still want what it holds.
#include <chrono>
#include <expected>
#include <string>

namespace dupliscope {

// True for the result codes that mean the file itself is damaged ("file is not a database",
// "database disk image is malformed"); never for a lock, a permission, a full disk or a file
// written by a newer version.
bool is_damage_code(int sqlite_result_code);

// "library.db" -> "library.db.damaged-20261217-173000", the time as local time.
std::string damaged_library_name(const std::string& path, std::chrono::system_clock::time_point when);

// Renames the file at `path` and its "-wal", "-journal" and "-shm" files to the damaged name (the
// side files keep their suffix after it, so the set-aside copy still opens with its log), never
// replacing an existing file. Side files go first, so a fresh library never meets an old log.
// Answers the new name of the main file, or the text of why it could not be moved.
std::expected<std::string, std::string> set_damaged_library_aside(const std::string& path,
                                                                   std::chrono::system_clock::time_point when);

}  // namespace dupliscope
