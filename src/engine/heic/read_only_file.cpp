#include "engine/heic/read_only_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dupliscope {

std::string os_error_text(int err) {
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(err, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::expected<ReadOnlyFile, std::string> ReadOnlyFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(os_error_text(err));
    }
    return ReadOnlyFile(fd, static_cast<uint64_t>(st.st_size));
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<size_t, std::string> ReadOnlyFile::read_once(uint64_t offset, std::span<uint8_t> out) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return std::unexpected(os_error_text(EINVAL));
    for (;;) {
        const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
}

std::expected<void, std::string> ReadOnlyFile::read_exact(uint64_t offset, std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        auto n = read_once(offset + done, out.subspan(done));
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) return std::unexpected(std::string(kShortReadText));
        done += *n;
    }
    return {};
}

std::expected<void, std::string> MemorySource::read_exact(uint64_t offset, std::span<uint8_t> out) {
    if (offset > bytes_.size() || bytes_.size() - offset < out.size())
        return std::unexpected(std::string(kShortReadText));
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return {};
}

}  // namespace dupliscope
