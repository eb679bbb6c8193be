#include "platform/private_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/os_file.hpp"

namespace dupliscope {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// Deeper than anything the program or its web view makes; a deeper folder is left as it is.
constexpr int kDeepestFolder = 32;

// Gives the folder or file open as `fd` exactly `mode` when it is this user's and has another: what
// was just made, where the umask also took bits of the owner's, or what an earlier version left open.
void set_exact_mode(int fd, mode_t mode) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != mode)
        (void)::fchmod(fd, mode);
}

void close_contents(int folder_fd, int depth) {
    const int listing_fd = ::dup(folder_fd);
    if (listing_fd < 0) return;
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        ::close(listing_fd);
        return;
    }
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != me ||
            S_ISLNK(st.st_mode))
            continue;
        if (S_ISDIR(st.st_mode)) {
            const UniqueFd inner(
                ::openat(folder_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner) continue;
            set_exact_mode(inner.get(), kFolderMode);
            if (depth < kDeepestFolder) close_contents(inner.get(), depth + 1);
        } else if ((st.st_mode & 07177) != 0) {
            // Not opened: a socket or FIFO of the program's own would not open like a file.
            (void)::fchmodat(folder_fd, entry->d_name, st.st_mode & kFileMode, 0);
        }
    }
    ::closedir(listing);
}

}  // namespace

int make_private_folders(const fs::path& folder) {
    fs::path at;
    for (const auto& part : folder.lexically_normal()) {
        if (part.empty()) continue;
        at /= part;
        if (at == at.root_path()) continue;
        if (::mkdir(at.c_str(), kFolderMode) == 0) {
            const UniqueFd made(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (made) set_exact_mode(made.get(), kFolderMode);
            continue;
        }
        const int error = errno;
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return error == EEXIST ? ENOTDIR : error;
    }
    return 0;
}

int make_private_file(const fs::path& file) {
    const UniqueFd made(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (!made) return errno == EEXIST ? 0 : errno;
    set_exact_mode(made.get(), kFileMode);
    return 0;
}

void close_to_others(const fs::path& folder) {
    const UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) return;
    set_exact_mode(top.get(), kFolderMode);
    close_contents(top.get(), 0);
}

}  // namespace dupliscope
