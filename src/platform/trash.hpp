#pragma once
// Sending a file to the desktop's trash (the freedesktop Trash), and putting one back.
#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace dupliscope {

// The failure text of a file the trash could not take (it stays where it was).
inline constexpr const char* kTrashRefusedText = "left in place: the trash cannot take files from this drive";
// The failure text of a file that this user may not take out of its folder (a folder without write
// permission for them, or another user's file in a folder where only owners remove files): no
// trash could have taken it.
inline constexpr const char* kFolderRefusedText =
    "left in place: the permissions of its folder do not let you move it";

// Moves one file or folder to the trash of its file system. When no trash can take it (no usable
// trash folder, or a file system where trashing is not supported) the call fails with the trash
// operation's own text and the file stays where it is: there is never a permanent delete instead.
// A file still in place is refused with one of the texts above, the trash operation's own text
// following in brackets.
std::expected<void, std::string> move_to_trash(const std::filesystem::path& path);

// Puts back a file that `move_to_trash` sent from `original`: the entry of the trash that takes
// files from there (the home trash, or the trash at the top of the file system the original's
// folder really is on) that is the file `trashed` described (by device and inode, or where the
// drive renumbers files on rename by size and time) goes back to `original`,
// never replacing anything there, and its deletion record is removed. Fails with a text that says
// where the file is, or which trash folders were searched when it was not found.
std::expected<void, std::string> restore_from_trash(const std::filesystem::path& original,
                                                    const struct stat& trashed);

// Removes what trashings of `originals` that were cut short left in the trash folders they can
// have gone to: a deletion record (.trashinfo) that names one of them while no file of its name
// is in the trash, and one still being written (an empty reservation, or its temporary). A
// deletion record whose file is in the trash is never touched. Answers how many went.
size_t remove_orphan_trash_records(const std::vector<std::filesystem::path>& originals);

}  // namespace dupliscope
