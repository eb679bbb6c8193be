#include "engine/hasher/quick_hash.hpp"

#include <fcntl.h>

#include <vector>

#include "platform/os_file.hpp"
#include "engine/core/scan_cancel.hpp"
#include "engine/hasher/md5.hpp"

namespace dupliscope {

std::expected<std::string, std::string> quick_file_hash(const std::filesystem::path& path) {
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(file.error());
    const uint64_t size = file->size();
    uint8_t head[kQuickHashBytes];
    const auto got = read_fully(file->fd.get(), head);
    if (!got) return std::unexpected(os_error_text(got.error()));
    // A file that says it has bytes must give them: a short head would hash as another file.
    if (*got < std::min<uint64_t>(size, kQuickHashBytes))
        return std::unexpected("the file ended after " + std::to_string(*got) + " of " +
                               std::to_string(size) + " bytes");
    Md5 md5;
    md5.update({head, *got});
    return std::to_string(size) + "-" + md5.hex();
}

std::expected<std::string, std::string> full_content_md5(const std::filesystem::path& path) {
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(file.error());
    const int fd = file->fd.get();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    thread_local std::vector<uint8_t> buffer(size_t{1} << 20);
    Md5 md5;
    uint64_t total = 0;
    for (;;) {
        // Whole files can be large: a cancel is honoured between chunks.
        if (is_scan_cancelled()) return std::unexpected("CANCELLED");
        const auto got = read_fully(fd, buffer);
        if (!got) return std::unexpected(os_error_text(got.error()));
        md5.update({buffer.data(), *got});
        total += *got;
        if (*got < buffer.size()) break;
    }
    // The digest must describe the file whose size the quick hash saw; a file changing under
    // the read is not confirmed as anything.
    if (total != file->size())
        return std::unexpected("the file changed while it was read (" + std::to_string(total) + " of " +
                               std::to_string(file->size()) + " bytes)");
    return md5.hex();
}

}  // namespace dupliscope
