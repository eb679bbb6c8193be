#include "engine/file_ops/stale_temporaries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "engine/file_ops/file_ops_move.hpp"
#include "engine/file_ops/hidden_names.hpp"
#include "platform/os_file.hpp"

namespace dupliscope {

size_t remove_stale_temporaries(const std::filesystem::path& folder) {
    UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd) return 0;
    DIR* dir = ::fdopendir(::dup(dir_fd.get()));
    if (dir == nullptr) return 0;
    size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(kMoveTemporaryPrefix)) continue;
        // Never through a link, never anything but a regular file, never blocking on a FIFO.
        UniqueFd fd(::openat(dir_fd.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held {};
        if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
        // A copy in progress holds the lock; a killed one held it no more.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat named {};
        if (::fstatat(dir_fd.get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != held.st_dev || named.st_ino != held.st_ino)
            continue;  // the name was given to another file meanwhile
        // A share refuses to remove an open file: checked above, so it is let go of then.
        if (unlink_held(folder / entry->d_name, {&fd}) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace dupliscope
