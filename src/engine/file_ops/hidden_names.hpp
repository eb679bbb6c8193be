#pragma once
// Renaming and linking without ever replacing a name, and the hidden names in a photo's own folder
// that a removal in two steps sets the photo aside under.
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_file.hpp"

namespace dupliscope {

// The name start of a photo set aside until the removal is confirmed, and of a link made to tell
// whether two paths are one file.
inline constexpr const char* kSetAsidePrefix = ".dupliscope-aside-";
inline constexpr const char* kProbePrefix = ".dupliscope-probe-";

// The descriptors this process holds open on a file it is about to rename or unlink. A file
// system that refuses to rename or unlink an open file (an SMB share answers EBUSY) gets them
// closed for that step; whoever reads the file afterwards opens it again and checks it is the same
// (reopen_same_file). A step still refused for a moment after that is waited for (busy_retry.hpp).
using HeldOpen = std::initializer_list<UniqueFd*>;

// Gives `from` the name `to` unless `to` names something already: 0 or the errno (see
// platform/rename_no_replace.hpp for file systems without RENAME_NOREPLACE or hard links).
int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                             HeldOpen held = {});

// Removes the name `path` of a file held open as `held`: 0 or the errno.
int unlink_held(const std::filesystem::path& path, HeldOpen held);

// A hidden name carries the name it stands for, so that a run that was killed can be put right:
// "{prefix}{12 random}-{original}". An original too long for one name keeps its start and its
// extension; `cut` tells the caller so.
struct HiddenNameText {
    std::string name;
    bool cut = false;
};
HiddenNameText hidden_name(std::string_view prefix, std::string_view original);

// The original name that a hidden name of `prefix` carries (possibly cut), or nothing when the
// name is not one of them or carries none.
std::optional<std::string> original_of_hidden(std::string_view name, std::string_view prefix);

// Tries `place` with fresh hidden names for `original` in `folder` until one is free (`place`
// answers anything but EEXIST): the name taken, or the errno of the failure. A name that had to be
// cut short is noted in the open removal record with its whole original.
std::expected<std::filesystem::path, int> place_under_hidden_name(
    const std::filesystem::path& folder, std::string_view prefix, std::string_view original,
    const std::function<int(const std::filesystem::path&)>& place);

// A file's shared lock (flock) for as long as a hidden name of it may stand: recovery leaves alone
// every hidden file whose lock it cannot take. An empty one where the file cannot be opened or
// the file system has no locks.
UniqueFd hold_hidden_lock(const std::filesystem::path& path);

// A file under a hidden name, locked while this lives.
struct HiddenFile {
    std::filesystem::path path;
    UniqueFd lock;
};

// Renames `path` to a free hidden name in its own folder: the new path with the file's lock, or
// the errno. `spare`, when given, is the file held open at `path`: where the file system made it
// close for the rename, it is opened again under the new name, or left closed when what is there
// now is not the same file (every check that reads it then fails).
std::expected<HiddenFile, int> rename_aside(const std::filesystem::path& path, RegularFile* spare = nullptr);

// Gives the hidden file at `hidden` back a visible name: `home`, or the first free numbered
// variant beside it ("photo_1.jpg") when `home` is taken. The path it got, or the errno.
std::expected<std::filesystem::path, int> put_back_visible(const std::filesystem::path& hidden,
                                                           const std::filesystem::path& home,
                                                           HeldOpen held = {});

}  // namespace dupliscope
