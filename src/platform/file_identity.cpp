#include "platform/file_identity.hpp"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <utility>

namespace dupliscope {

namespace fs = std::filesystem;

namespace {

constexpr long kFuseMagic = 0x65735546;
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;

}  // namespace

bool keeps_inode_numbers(const fs::path& path) {
    struct statfs on {};
    if (::statfs(path.c_str(), &on) != 0) return false;
    const long type = static_cast<long>(on.f_type);
    return type != kFuseMagic && type != kCifsMagic && type != kSmb2Magic && type != SMB_SUPER_MAGIC;
}

bool same_file_after_rename(const struct stat& before, const struct stat& after, const fs::path& path) {
    if (before.st_dev != after.st_dev || before.st_size != after.st_size ||
        before.st_mtim.tv_sec != after.st_mtim.tv_sec || before.st_mtim.tv_nsec != after.st_mtim.tv_nsec)
        return false;
    return before.st_ino == after.st_ino || !keeps_inode_numbers(path);
}

std::expected<void, std::string> reopen_same_file(RegularFile& file, const fs::path& path) {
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
