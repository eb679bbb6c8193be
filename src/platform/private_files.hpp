#pragma once
// Folders and files that are the user's alone: made 0700 and 0600 from the moment they exist,
// whatever the umask, so that no other user of the machine ever finds them open.
#include <filesystem>

namespace dupliscope {

// Creates `folder` and each missing folder above it, every one 0700. Folders that already exist
// are left as they are. Answers 0, or the errno of the step that failed.
int make_private_folders(const std::filesystem::path& folder);

// Creates `file` empty with mode 0600 when nothing is there; what is there is left as it is.
// Answers 0, or the errno of the create that failed.
int make_private_file(const std::filesystem::path& file);

// Closes `folder` (followed when it is a link) and everything in it to other users: folders 0700,
// files no more than 0600. Only what this user owns is changed; links inside are
// neither followed nor changed. The folder is closed first, so nothing in it is reachable by others
// while the rest is put right.
void close_to_others(const std::filesystem::path& folder);

}  // namespace dupliscope
