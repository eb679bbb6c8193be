#pragma once
// Giving a file a new name without ever replacing what the new name holds, on every file system a
// user keeps photos on: also on those that know neither RENAME_NOREPLACE nor hard links (FAT and
// exFAT through FUSE, many network shares).
#include <filesystem>
#include <functional>

namespace dupliscope {

// Gives `from` the name `to` unless `to` names something already (EEXIST): 0 or the errno.
// Where RENAME_NOREPLACE is unknown a hard link and an unlink do it; where links are refused too,
// `to` is first taken by an empty file made exclusively (so no other program can write a new file
// there meanwhile), and `from` is renamed over it once it is checked to be still that empty file,
// with every such rename of this process in turn. Each step is waited for a moment while its file
// system refuses it for a moment (platform/busy_retry.hpp).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Asked before a hard link makes `to` a second name of `from` on the way to a rename: a process
// killed before the unlink that follows leaves the file under both names, and whoever puts that
// right must know which name goes. A non-zero answer (an errno) refuses the rename with it.
using BeforeLinkFn = int (*)(const std::filesystem::path& from, const std::filesystem::path& to);
void set_before_link(BeforeLinkFn note);

// Tests only: called with `to` once the name is reserved, just before it is checked and renamed over.
void set_reserved_name_hook(std::function<void(const std::filesystem::path&)> hook);

}  // namespace dupliscope
