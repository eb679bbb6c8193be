#pragma once
// What a delete or move may act on, checked for each path just before the file is touched: an
// absolute path of a regular file that the library holds as a photo, and never the last copy of
// what its group stands for.
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/database/group_partners.hpp"

namespace dupliscope {

inline constexpr const char* kNotAbsoluteText = "not an absolute path";
inline constexpr const char* kNotInLibraryText = "not a photo in the library";
inline constexpr const char* kLastExactCopyText =
    "left in place: no other file of its group still has the same content, so this may be the last copy";
inline constexpr const char* kLastSimilarCopyText =
    "left in place: no other photo of its group is still there, so this may be the last copy";

// The members of a photo's groups that are not part of the call, i.e. the ones that must still be
// there for the photo to go as a spare. A group whose every member is in the call has no entry:
// the user chose to remove the whole group.
struct SpareGuard {
    std::vector<std::string> exact;                 // empty: no exact group to keep
    std::vector<std::vector<std::string>> similar;  // one non-empty list per similarity group
};

// The photos of one call (path -> guard). A path without an entry is not held by the library.
using CallTargets = std::unordered_map<std::string, SpareGuard>;

CallTargets make_call_targets(std::unordered_map<std::string, GroupPartners>&& partners,
                              const std::vector<std::string>& call_paths);

enum class TargetState { ready, gone, refused };

struct TargetCheck {
    TargetState state;
    std::string error;  // the failure text when refused
};

// Examines one path of the call. Only "no such file" and "not a directory" mean gone; any other
// failure to examine it refuses the path with the system's text, as do a path that is not absolute,
// not held, not a regular file, or whose removal would leave its group without a copy.
TargetCheck check_target(const std::string& path, const CallTargets& targets);

// The last-copy rule alone: an empty text when `path` may go, else why not. In an exact group one
// member that is not the same directory entry must have the same bytes now; in a similarity group
// one member must still be a regular file.
std::string last_copy_refusal(const std::string& path, const SpareGuard& guard);

}  // namespace dupliscope
