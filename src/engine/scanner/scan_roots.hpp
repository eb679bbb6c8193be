#pragma once
// Reducing the folders chosen for a scan so that no file is walked twice.
#include <string>
#include <vector>

namespace dupliscope {

// The folder as the file system reaches it: symbolic links followed, "." and ".." and repeated
// "/" resolved ("//x" and "/a/../x" are "/x"). Done before folders are compared, so that a folder
// and a link to it are one folder and a photo is never walked twice. A folder that cannot be
// resolved (it does not exist) keeps its text.
std::string resolve_scan_root(const std::string& folder);
std::vector<std::string> resolve_scan_roots(const std::vector<std::string>& folders);

// The folder text with one trailing "/" removed (the text "/" alone stays). Linux names are
// case-sensitive, so /x/photos and /x/Photos are two different folders and keep different keys.
std::string folder_compare_key(const std::string& folder);

// Drops every folder that repeats an earlier one or lies inside another listed folder (only at a
// "/": /x/photos2 is not inside /x/photos). The survivors come back unchanged, ordered by the byte
// length of their keys, shortest first; equally long keys keep their input order.
std::vector<std::string> dedupe_scan_folders(const std::vector<std::string>& folders);

}  // namespace dupliscope
