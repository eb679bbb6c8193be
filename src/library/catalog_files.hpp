#pragma once
#include "engine/core/utf8.hpp"
// File-system probes shared by the library detection and the catalog readers. Paths are byte
// texts; nothing here changes the file system.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dupliscope {

// True when the file system answers metadata for `path`, links followed; a folder counts as much
// as a file, and any failure counts as not existing.
bool path_exists(const std::string& path);
// True when `path` names a folder, links followed.
bool is_folder(const std::string& path);
// The size of the file in bytes, or nothing when it cannot be read.
std::optional<unsigned long long> file_size_of(const std::string& path);

// Joins `part` onto `base` with the native separator: an absolute part replaces the base, and a
// separator is put between them only when the base is not empty and does not already end with one.
// Texts are otherwise kept exactly as given ("." and ".." stay, backslashes are ordinary bytes).
std::string join_path(std::string_view base, std::string_view part);

// The text after the last '.' of a file name; nothing when there is no dot or the only dot that
// could start it is the first character (".hidden" has no extension).
std::optional<std::string_view> name_extension(std::string_view name);
// The name without its extension and the dot before it.
std::string_view name_stem(std::string_view name);

struct FolderEntry {
    std::string name;
    std::string path;  // the folder joined with the name
};
// The entries of one folder, one level, in the order the file system lists them. A folder that
// cannot be listed gives no entries; an entry that cannot be read is passed over.
std::vector<FolderEntry> list_folder(const std::string& folder);


}  // namespace dupliscope
