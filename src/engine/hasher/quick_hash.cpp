#include "engine/hasher/quick_hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/hasher/md5.hpp"

namespace dupliscope {

namespace {

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads until `size` bytes or the end of the file; nothing on a read error.
std::expected<size_t, int> read_full(int fd, uint8_t* out, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, out + got, size - got);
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

std::expected<std::string, std::string> quick_file_hash(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(os_error(errno));
    const auto size = static_cast<uint64_t>(st.st_size);
    uint8_t head[kQuickHashBytes];
    const auto got = read_full(fd.get(), head, kQuickHashBytes);
    if (!got) return std::unexpected(os_error(got.error()));
    // A file that says it has bytes must give them: a short head would hash as another file.
    if (*got < std::min<uint64_t>(size, kQuickHashBytes))
        return std::unexpected("the file ended after " + std::to_string(*got) + " of " + std::to_string(size) + " bytes");
    Md5 md5;
    md5.update({head, *got});
    return std::to_string(size) + "-" + md5.hex();
}

std::expected<std::string, std::string> full_content_md5(const std::filesystem::path& path) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(os_error(errno));
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    thread_local std::vector<uint8_t> buffer(size_t{1} << 20);
    Md5 md5;
    for (;;) {
        const auto got = read_full(fd.get(), buffer.data(), buffer.size());
        if (!got) return std::unexpected(os_error(got.error()));
        md5.update({buffer.data(), *got});
        if (*got < buffer.size()) break;
    }
    return md5.hex();
}

}  // namespace dupliscope
