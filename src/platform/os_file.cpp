/*
 * Opens regular files for reading and fills buffers from them. The errno-level open does the work
 * and the text-level one translates its failures; both readers share one loop that hides short
 * reads and interrupted calls, so a count below the buffer size means the file ended.
 */
#include "platform/os_file.hpp"

#include <fcntl.h>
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

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // Releasing the source leaves it at -1, so its destructor does not close the descriptor
        // again.
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<RegularFile, int> open_regular_file_or_errno(const std::filesystem::path& path) {
    RegularFile file;
    file.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.fd) return std::unexpected(errno);
    if (::fstat(file.fd.get(), &file.info) != 0) return std::unexpected(errno);
    // No call failed here, so 0 stands for a wrong file type; returning closes the descriptor.
    if (!S_ISREG(file.info.st_mode)) return std::unexpected(0);
    const int flags = ::fcntl(file.fd.get(), F_GETFL);
    // A failed F_GETFL gives -1, which has every bit set and must not be written back as flags.
    if (flags >= 0) ::fcntl(file.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

std::expected<RegularFile, std::string> open_regular_file(const std::filesystem::path& path) {
    auto file = open_regular_file_or_errno(path);
    if (!file)
        return std::unexpected(file.error() == 0 ? std::string(kNotRegularFileText) : os_error_text(file.error()));
    return std::move(*file);
}

namespace {

// Calls `read_some(destination, wanted, done)` until `out` is full or the file ends, again after an
// interrupted call. The bytes read, or the errno of the failing call.
template <typename ReadSome>
std::expected<size_t, int> read_until_full(std::span<uint8_t> out, ReadSome read_some) {
    size_t got = 0;
    while (got < out.size()) {
        // Each call asks only for the rest: after 300 of 1000 bytes, 700 are wanted at position
        // 300.
        const ssize_t n = read_some(out.data() + got, out.size() - got, got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

}  // namespace

std::expected<size_t, int> read_fully(int fd, std::span<uint8_t> out) {
    return read_until_full(out, [fd](uint8_t* to, size_t wanted, size_t) { return ::read(fd, to, wanted); });
}

std::expected<size_t, int> pread_fully(int fd, std::span<uint8_t> out, uint64_t offset) {
    // off_t is signed, so a larger offset would turn negative in the cast.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return std::unexpected(EINVAL);
    return read_until_full(out, [fd, offset](uint8_t* to, size_t wanted, size_t done) {
        return ::pread(fd, to, wanted, static_cast<off_t>(offset + done));
    });
}

}  // namespace dupliscope
