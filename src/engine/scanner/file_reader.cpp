#include "engine/scanner/file_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dupliscope {

namespace {

bool read_fully(int fd, uint64_t offset, uint8_t* out, size_t length) {
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, out + got, length - got, static_cast<off_t>(offset + got));
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

FileReader::FileReader(const std::string& path, size_t prefix_bytes) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    prefix_.resize(static_cast<size_t>(std::min<uint64_t>(prefix_bytes, size_)));
    if (!read_fully(fd_, 0, prefix_.data(), prefix_.size())) prefix_.clear();
}

FileReader::~FileReader() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::span<const uint8_t>> FileReader::read(uint64_t offset, size_t length) {
    if (fd_ < 0 || offset > size_ || size_ - offset < length) return std::nullopt;
    if (offset + length <= prefix_.size())
        return std::span<const uint8_t>(prefix_).subspan(static_cast<size_t>(offset), length);
    scratch_.resize(length);
    if (!read_fully(fd_, offset, scratch_.data(), length)) return std::nullopt;
    return std::span<const uint8_t>(scratch_);
}

}  // namespace dupliscope
