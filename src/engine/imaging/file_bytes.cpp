#include "engine/imaging/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dupliscope::imaging {

namespace {
std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }
}  // namespace

std::expected<std::span<const uint8_t>, std::string> read_file_head(const std::filesystem::path& path, uint64_t limit,
                                                                    ScratchBuffer& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return std::unexpected(os_error(e));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(os_error(EISDIR));
    }
    // A regular file is read to its stated size; anything else in growing steps until the end.
    const bool sized = S_ISREG(st.st_mode);
    uint64_t want = sized ? std::min<uint64_t>(static_cast<uint64_t>(st.st_size), limit) : std::min<uint64_t>(limit, 1 << 16);
    size_t got = 0;
    for (;;) {
        if (buffer.capacity() < want || buffer.data() == nullptr) {
            ScratchBuffer bigger;  // growing keeps what was read so far
            if (bigger.ensure(want == 0 ? 1 : want) == nullptr) {
                ::close(fd);
                return std::unexpected("out of memory");
            }
            if (got > 0) std::memcpy(bigger.data(), buffer.data(), got);
            buffer.swap(bigger);
        }
        uint8_t* data = buffer.data();
        while (got < want) {
            const ssize_t n = ::read(fd, data + got, want - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int e = errno;
                ::close(fd);
                return std::unexpected(os_error(e));
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        if (sized || got < want || want >= limit) break;
        want = std::min<uint64_t>(limit, want * 2);
    }
    ::close(fd);
    return std::span<const uint8_t>(buffer.data(), got);
}

}  // namespace dupliscope::imaging
