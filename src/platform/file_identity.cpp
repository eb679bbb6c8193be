/*
 * Judges from two stat results whether a renamed file is still the same one, and reopens it on
 * that judgement. Device and size must match first; an equal inode then settles it, and
 * modification times count only where inode numbers may change.
 */
#include "platform/file_identity.hpp"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace dupliscope {

namespace fs = std::filesystem;

namespace {

constexpr long kFuseMagic = 0x65735546;
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;
constexpr int64_t kCoarsestTimeStep = 2;

}  // namespace

bool keeps_inode_numbers(const fs::path& path) {
    struct statfs on {};
    // When the file system cannot be asked, the answer is no and times are compared instead.
    if (::statfs(path.c_str(), &on) != 0) return false;
    const long type = static_cast<long>(on.f_type);
    return type != kFuseMagic && type != kCifsMagic && type != kSmb2Magic && type != SMB_SUPER_MAGIC;
}

bool same_file_after_rename(const struct stat& before, const struct stat& after, const fs::path& path) {
    if (before.st_dev != after.st_dev || before.st_size != after.st_size) return false;
    if (before.st_ino == after.st_ino) return true;
    if (keeps_inode_numbers(path)) return false;
    // FAT keeps times to 2 s, and a time read before from the kernel's cache may be finer.
    const auto seconds = [](const struct stat& st) { return static_cast<int64_t>(st.st_mtim.tv_sec); };
    // Times of 100 and 102 match, 100 and 103 do not.
    return std::abs(seconds(before) - seconds(after)) <= kCoarsestTimeStep;
}

std::expected<void, std::string> reopen_same_file(RegularFile& file, const fs::path& path) {
    // The old metadata stays until the check below has used it.
    file.fd = UniqueFd();
    auto again = open_regular_file(path);
    if (!again) return std::unexpected(again.error());
    if (!same_file_after_rename(file.info, again->info, path))
        return std::unexpected(path.string() + " is no longer the file that was there");
    file.fd = std::move(again->fd);
    file.info = again->info;
    return {};
}

}  // namespace dupliscope
