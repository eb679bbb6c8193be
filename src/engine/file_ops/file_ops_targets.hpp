#pragma once
// What a delete or move may act on, checked for each path just before the file is touched: an
// absolute path of a regular file that the library holds as a photo, and never the last copy of
// what its group stands for.
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/database/group_partners.hpp"
#include "engine/file_ops/file_action_lock.hpp"
#include "platform/os_file.hpp"

namespace dupliscope {

inline constexpr const char* kNotAbsoluteText = "not an absolute path";
inline constexpr const char* kNotInLibraryText = "not a photo in the library";
inline constexpr const char* kNotPhotoNameText = "not a photo: the file name does not end in a photo extension";
inline constexpr const char* kLastExactCopyText =
    "left in place: no other file of its group still has the same content, so this may be the last copy";
inline constexpr const char* kLastSimilarCopyText =
    "left in place: no other photo of its group is still there, so this may be the last copy";
inline constexpr const char* kNotCheckedAgainText =
    "left in place: the file under its new name could not be checked to be the same file";
// Why a member of an exact group cannot be read now when it is not found on a drive that is not
// mounted; otherwise it is the read's own error text.
inline constexpr const char* kDriveNotThereText = "its drive is not there";

// The failure text of a photo whose exact group's other copy `twin` cannot be read now (`why`):
// that copy may well be the same, so the photo stays.
std::string twin_unreadable_text(const std::string& twin, const std::string& why);

// The members of a photo's groups that are not part of the call, i.e. the ones of which one must
// still be there for the photo to go as a spare. The lists are shared by every photo of the same
// group. A group whose every member is in the call has no list: the user chose to remove the whole
// group.
struct SpareGuard {
    GroupMembers exact;                // null: no exact group to keep
    std::vector<GroupMembers> similar;  // one non-empty list per similarity group
    bool empty() const { return !exact && similar.empty(); }
};

// The photos of one call (path -> guard). A path without an entry is not held by the library.
using CallTargets = std::unordered_map<std::string, SpareGuard>;

CallTargets make_call_targets(std::unordered_map<std::string, GroupPartners>&& partners,
                              const std::vector<std::string>& call_paths);

// Adds to the guards of the call's photos the members that actions finished while this one waited
// removed from their groups: their rows are gone, but a photo whose partner they took is no less
// the last copy for that.
void add_removed_members(CallTargets& targets, const FileActionTurn& turn,
                         const std::vector<std::string>& call_paths);

// What the call removed (`removed`, with the guards it had), as seen from the members that stayed.
RemovedPartners removed_partners(const std::vector<std::string>& removed, const CallTargets& targets);

enum class TargetState { ready, gone, refused };

struct TargetCheck {
    TargetState state;
    std::string error;                 // the failure text when refused
    const SpareGuard* guard = nullptr;  // when ready: what must still be there once it has gone
};

// Examines one path of the call. Only "no such file" and "not a directory" mean gone; any other
// failure to examine it refuses the path with the system's text, as do a path that is not absolute,
// not held, not a regular file, or whose removal would leave its group without a copy.
TargetCheck check_target(const std::string& path, const CallTargets& targets);

// The last-copy rule before anything is touched: an empty text when `path` may go, else why not.
// In an exact group one member must be another file (see below) with the same bytes now; in a
// similarity group one member must still be a regular file that is another file. An exact group
// none of whose members passes, one of which cannot be read now, says so (twin_unreadable_text).
std::string last_copy_refusal(const std::string& path, const SpareGuard& guard);

// The same rule once the spare has left its name (renamed aside, trashed or moved; `spare` is
// still open on it): a kept member must still be there, be another file than the spare by device
// and inode, and in an exact group read the same bytes. An alias that no check could see before
// (an overlay or FUSE view, a bind mount) has vanished with the spare's name by now.
std::string kept_copy_refusal(const RegularFile& spare, const SpareGuard& guard);

}  // namespace dupliscope
