#include "platform/rename_no_replace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace dupliscope {

namespace fs = std::filesystem;

namespace {

std::atomic<BeforeLinkFn> before_link{nullptr};

// Whether a failed link() means the file system has no hard links at all (FAT and exFAT through
// FUSE answer EPERM), rather than a refusal that a rename would meet as well.
bool links_unsupported(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

// Check, rename and check again: the rename replaces nothing as long as no other program takes the
// name within the step, and the file actions of this process take their turns here.
int checked_plain_rename(const fs::path& from, const fs::path& to) {
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0) return errno;
    struct stat taken {};
    if (::lstat(to.c_str(), &taken) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    if (::rename(from.c_str(), to.c_str()) != 0) return errno;
    struct stat placed {};
    if (::lstat(to.c_str(), &placed) != 0) return errno;
    if (placed.st_dev == source.st_dev && placed.st_ino == source.st_ino) return 0;
    // Another program put a file there: the rename did nothing when the file is still at `from`.
    return ::lstat(from.c_str(), &source) == 0 ? EEXIST : EIO;
}

}  // namespace

void set_before_link(BeforeLinkFn note) {
    before_link.store(note);
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (const auto note = before_link.load(); note != nullptr)
        if (const int error = note(from, to); error != 0) return error;
    if (::link(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        return links_unsupported(error) ? checked_plain_rename(from, to) : error;
    }
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}

}  // namespace dupliscope
