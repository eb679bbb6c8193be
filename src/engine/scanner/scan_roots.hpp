#pragma once
// Reducing the folders chosen for a scan so that no file is walked twice.
#include <string>
#include <vector>

namespace dupliscope {

// The folder text with one trailing "/" removed (the text "/" alone stays). Linux names are
// case-sensitive, so /x/photos and /x/Photos are two different folders and keep different keys.
std::string folder_compare_key(const std::string& folder);

// Drops every folder that repeats an earlier one or lies inside another listed folder (only at a
// "/": /x/photos2 is not inside /x/photos). The survivors come back unchanged, ordered by the byte
// length of their keys, shortest first; equally long keys keep their input order.
std::vector<std::string> dedupe_scan_folders(const std::vector<std::string>& folders);

}  // namespace dupliscope
