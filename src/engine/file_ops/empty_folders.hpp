#pragma once
// Finding and removing folders that have no entries at all.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace dupliscope {

// True when the folder can be listed and its listing yields no first entry (hidden files count;
// an entry that cannot be read counts as an entry). A folder that cannot be listed is not empty.
bool dir_is_empty(const std::filesystem::path& folder);

// Appends to `result` every empty folder below `folder`, each after the folders inside it, in the
// order of the listings. Symbolic links are never entered nor reported; unreadable folders and
// entries are skipped. Keeps its own stack, so any depth of nesting is fine.
void find_empty_folders(const std::filesystem::path& folder, std::vector<std::string>& result);

// The empty folders below every root that is a folder, deepest first (by the number of "/" in
// the text; equal depths in walk order). A root is never reported itself.
std::vector<std::string> scan_empty_folders(const std::vector<std::string>& roots);

// Removes each path that is a folder, never recursively; other paths are skipped. Answers the
// number removed, or "Deleted {n} folders. Errors:" with one "{path}: {error}" line per failure.
std::expected<uint64_t, std::string> delete_empty_folders(const std::vector<std::string>& paths);

}  // namespace dupliscope
