#pragma once
// Giving a file a new name without ever replacing what the new name holds, on every file system a
// user keeps photos on: also on those that know neither RENAME_NOREPLACE nor hard links (FAT and
// exFAT through FUSE, many network shares).
#include <filesystem>

namespace dupliscope {

// Gives `from` the name `to` unless `to` names something already (EEXIST): 0 or the errno.
// Where RENAME_NOREPLACE is unknown a hard link and an unlink do it; where links are refused too,
// `to` is checked free and `from` renamed plainly, with every such rename of this process in turn,
// and the file then under `to` is checked to be the one that was renamed.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Asked before a hard link makes `to` a second name of `from` on the way to a rename: a process
// killed before the unlink that follows leaves the file under both names, and whoever puts that
// right must know which name goes. A non-zero answer (an errno) refuses the rename with it.
using BeforeLinkFn = int (*)(const std::filesystem::path& from, const std::filesystem::path& to);
void set_before_link(BeforeLinkFn note);

}  // namespace dupliscope
