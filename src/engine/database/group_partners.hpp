#pragma once
// Who else is in a photo's groups: what a file action asks before it removes a photo as a spare,
// so that it never takes away the last copy of something.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/database/library_db.hpp"

namespace dupliscope {

// The paths of one group. A group is loaded once and shared by every photo of the call that is in
// it, so a call over most of a large group costs memory in proportion to the group, not its square.
using GroupMembers = std::shared_ptr<const std::vector<std::string>>;

struct GroupPartners {
    // Every path with the photo's non-empty file_hash, the photo included; null when it has none.
    GroupMembers exact;
    // Every member of each similarity group that holds the photo, the photo included.
    std::vector<GroupMembers> similar;
};

// For each of `paths` that has a row in `photos`: its groups. Paths without a row are absent from
// the answer. Reads only; IN lists of at most kInListChunk values.
DbResult<std::unordered_map<std::string, GroupPartners>> load_group_partners(
    LibraryDb& db, const std::vector<std::string>& paths);

}  // namespace dupliscope
