#pragma once
// Who else is in a photo's groups: what a file action asks before it removes a photo as a spare,
// so that it never takes away the last copy of something.
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/database/library_db.hpp"

namespace dupliscope {

struct GroupPartners {
    // The other paths with the same non-empty file_hash (the photo's exact-duplicate group).
    std::vector<std::string> exact;
    // The other members of each similarity group that holds the photo.
    std::vector<std::vector<std::string>> similar;
};

// For each of `paths` that has a row in `photos`: its group partners. Paths without a row are
// absent from the answer. Reads only; IN lists of at most kInListChunk values.
DbResult<std::unordered_map<std::string, GroupPartners>> load_group_partners(
    LibraryDb& db, const std::vector<std::string>& paths);

}  // namespace dupliscope
