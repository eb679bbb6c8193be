#include "platform/trash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/os_file.hpp"

namespace dupliscope {

namespace fs = std::filesystem;

namespace {

// The folder at the top of the file system that holds `path` (where the last parent on the same
// device is).
fs::path top_of_file_system(const fs::path& path) {
    fs::path top = path.parent_path();
    struct stat here {};
    if (::stat(top.c_str(), &here) != 0) return top;
    while (top.has_relative_path()) {
        const fs::path up = top.parent_path();
        struct stat above {};
        if (::stat(up.c_str(), &above) != 0 || above.st_dev != here.st_dev) break;
        top = up;
    }
    return top;
}

// The trash folders a file from `original` can have gone to, in the order the desktop tries them.
std::vector<fs::path> trash_folders_for(const fs::path& original) {
    const fs::path top = top_of_file_system(original);
    const std::string uid = std::to_string(::getuid());
    return {fs::path(g_get_user_data_dir()) / "Trash", top / ".Trash" / uid, top / (".Trash-" + uid)};
}

// The name in `files` of the entry with this device and inode.
std::optional<std::string> entry_with_inode(const fs::path& files, dev_t device, ino_t inode) {
    DIR* dir = ::opendir(files.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_ino != inode) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device &&
            st.st_ino == inode) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Renames without replacing: 0 or the errno.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::expected<void, std::string> move_to_trash(const fs::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean trashed = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (trashed) return {};
    std::string text = error != nullptr ? error->message : "Unable to move the file to the trash";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(text));
}

std::expected<void, std::string> restore_from_trash(const fs::path& original, dev_t device, ino_t inode) {
    for (const auto& trash : trash_folders_for(original)) {
        const auto name = entry_with_inode(trash / "files", device, inode);
        if (!name) continue;
        if (const int error = rename_no_replace(trash / "files" / *name, original); error != 0)
            return std::unexpected(os_error_text(error));
        ::unlink((trash / "info" / (*name + ".trashinfo")).c_str());
        return {};
    }
    return std::unexpected(std::string("not found in the trash"));
}

}  // namespace dupliscope
