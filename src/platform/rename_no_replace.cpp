#include "platform/rename_no_replace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/busy_retry.hpp"
#include "platform/os_file.hpp"

namespace dupliscope {

namespace fs = std::filesystem;

namespace {

std::atomic<BeforeLinkFn> before_link{nullptr};

// Each step below is waited for while its file system refuses it for a moment (busy_retry.hpp).
int unlink_waiting(const fs::path& path) {
    return retry_while_busy(path, [&] { return ::unlink(path.c_str()) == 0 ? 0 : errno; });
}

// Whether a failed link() means the file system has no hard links at all (FAT and exFAT through
// FUSE answer EPERM), rather than a refusal that a rename would meet as well.
bool links_unsupported(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

std::function<void(const fs::path&)>& reserved_name_hook() {
    static std::function<void(const fs::path&)> hook;
    return hook;
}

// Whether `to` is still the empty file this rename reserved there (the file made as `reserved`).
bool still_our_reservation(const fs::path& to, const struct stat& reserved) {
    struct stat now {};
    return ::lstat(to.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == reserved.st_dev &&
           now.st_ino == reserved.st_ino && now.st_size == 0;
}

// Takes the name `to` first with an empty file made there exclusively, then renames `from` over
// that file once it is checked to be still ours and empty. Another program that writes a new file
// under the name meanwhile finds it taken; one that writes into the empty file makes it its own,
// and it is left to it (EEXIST). The file actions of this process take their turns here.
int reserved_plain_rename(const fs::path& from, const fs::path& to) {
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0) return errno;
    struct stat reserved {};
    {
        UniqueFd reservation;
        if (const int error = retry_while_busy(
                to,
                [&] {
                    reservation = UniqueFd(
                        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
                    return reservation ? 0 : errno;
                });
            error != 0)
            return error;
        if (::fstat(reservation.get(), &reserved) != 0) {
            const int error = errno;
            reservation = UniqueFd();
            (void)unlink_waiting(to);
            return error;
        }
        // Closed before the rename: a share refuses to rename over a file that is open (and
        // answers "busy" until its server has closed it too).
    }
    if (const auto& hook = reserved_name_hook()) hook(to);
    const int error = retry_while_busy(to, [&] {
        if (!still_our_reservation(to, reserved)) return EEXIST;
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    });
    if (error != 0) {
        if (still_our_reservation(to, reserved)) (void)unlink_waiting(to);
        return error;
    }
    // Done: the file system said so. Its inode number is not checked, as some file systems give
    // a file a new one with every rename.
    return 0;
}

}  // namespace

void set_before_link(BeforeLinkFn note) {
    before_link.store(note);
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
    const int error = retry_while_busy(from, [&] {
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    });
    if (error != EINVAL && error != ENOSYS) return error;
    if (const auto note = before_link.load(); note != nullptr)
        if (const int noted = note(from, to); noted != 0) return noted;
    if (const int linked =
            retry_while_busy(from, [&] { return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno; });
        linked != 0)
        return links_unsupported(linked) ? reserved_plain_rename(from, to) : linked;
    if (const int unlinked = unlink_waiting(from); unlinked != 0) {
        (void)unlink_waiting(to);
        return unlinked;
    }
    return 0;
}

void set_reserved_name_hook(std::function<void(const fs::path&)> hook) {
    reserved_name_hook() = std::move(hook);
}

}  // namespace dupliscope
