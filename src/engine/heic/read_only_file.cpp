/*
 * Implements exact positional reads over an owned descriptor, a borrowed one and a block of
 * memory. All three report a short read with kShortReadText, so a box walk sees the same failure
 * whatever it reads from.
 */
#include "engine/heic/read_only_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dupliscope {

std::expected<ReadOnlyFile, std::string> ReadOnlyFile::open(const std::filesystem::path& path) {
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    const uint64_t size = file->size();
    // release() hands the descriptor over, and the new object's destructor closes it.
    return ReadOnlyFile(file->fd.release(), size);
}

ReadOnlyFile::~ReadOnlyFile() {
    // A moved-from object holds -1 and has nothing to close.
    if (fd_ >= 0) ::close(fd_);
}

std::expected<size_t, std::string> ReadOnlyFile::read_once(uint64_t offset, std::span<uint8_t> out) {
    // A larger offset would turn negative in the signed off_t.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return std::unexpected(os_error_text(EINVAL));
    for (;;) {
        const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<size_t>(n);
        // A call interrupted by a signal is simply repeated.
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
}

std::expected<void, std::string> ReadOnlyFile::read_exact(uint64_t offset, std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        auto n = read_once(offset + done, out.subspan(done));
        if (!n) return std::unexpected(std::move(n.error()));
        // Zero bytes means the end of the file; without this return the loop would never finish.
        if (*n == 0) return std::unexpected(std::string(kShortReadText));
        done += *n;
    }
    return {};
}

std::expected<void, std::string> RegularFileSource::read_exact(uint64_t offset, std::span<uint8_t> out) {
    const auto got = pread_fully(file_.fd.get(), out, offset);
    if (!got) return std::unexpected(os_error_text(got.error()));
    if (*got < out.size()) return std::unexpected(std::string(kShortReadText));
    return {};
}

std::expected<void, std::string> MemorySource::read_exact(uint64_t offset, std::span<uint8_t> out) {
    // Subtracting after the first test avoids a sum that could wrap.
    if (offset > bytes_.size() || bytes_.size() - offset < out.size())
        return std::unexpected(std::string(kShortReadText));
    // An empty span may hold a null pointer, which memcpy must not be given.
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return {};
}

}  // namespace dupliscope
