#pragma once
// Opening the user's files: only regular files are ever read as photos. A FIFO, device or socket
// named like a photo must never block a worker (or be read forever), so every open is
// non-blocking and checked before the first read.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace dupliscope {

// strerror(err) + " (os error N)", the texts the page shows for file-system failures.
std::string os_error_text(int err);

// The failure text for a path that is not a regular file (a folder, FIFO, device or socket).
inline constexpr const char* kNotRegularFileText = "not a regular file";

// An owned file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// A regular file opened for reading, with the metadata it had when opened.
struct RegularFile {
    UniqueFd fd;
    struct stat info {};
    uint64_t size() const { return static_cast<uint64_t>(info.st_size); }
};

// Opens `path` read-only without blocking (O_NONBLOCK, so a FIFO cannot hang the open) and checks
// with fstat that it is a regular file; anything else fails with kNotRegularFileText. The
// returned descriptor reads normally (the non-blocking flag is cleared).
std::expected<RegularFile, std::string> open_regular_file(const std::filesystem::path& path);
// The same, failing with the errno of the open or fstat, or with 0 for a file that is not regular.
std::expected<RegularFile, int> open_regular_file_or_errno(const std::filesystem::path& path);

// Reads until `out` is full or the file ends; answers the bytes read, or the errno of a failed read.
std::expected<size_t, int> read_fully(int fd, std::span<uint8_t> out);
// The same from a fixed offset (pread).
std::expected<size_t, int> pread_fully(int fd, std::span<uint8_t> out, uint64_t offset);

}  // namespace dupliscope
