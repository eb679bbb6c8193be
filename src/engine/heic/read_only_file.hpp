#pragma once
// A file opened read-only with positional reads, and the byte sources the HEIF box walk reads
// from. Errors are the operating system's texts ("No such file or directory (os error 2)").
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "platform/os_file.hpp"

namespace dupliscope {

// The text of a read that ended before the requested bytes were there.
inline constexpr const char* kShortReadText = "failed to fill whole buffer";

// Random-access bytes of known size.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Exactly out.size() bytes from `offset`; a short read is an error.
    virtual std::expected<void, std::string> read_exact(uint64_t offset, std::span<uint8_t> out) = 0;
};

class ReadOnlyFile final : public ByteSource {
public:
    // Opens a regular file (never blocking on a FIFO or device) and reads its size from the file
    // system's metadata.
    static std::expected<ReadOnlyFile, std::string> open(const std::filesystem::path& path);

    ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
    ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile() override;

    uint64_t size() const override { return size_; }
    std::expected<void, std::string> read_exact(uint64_t offset, std::span<uint8_t> out) override;
    // One read request: whatever it returns (possibly fewer bytes than asked, 0 at the end).
    std::expected<size_t, std::string> read_once(uint64_t offset, std::span<uint8_t> out);

private:
    ReadOnlyFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    uint64_t size_ = 0;
};

// A regular file opened elsewhere, read through its descriptor (the file stays its owner's).
class RegularFileSource final : public ByteSource {
public:
    explicit RegularFileSource(const RegularFile& file) : file_(file) {}
    uint64_t size() const override { return file_.size(); }
    std::expected<void, std::string> read_exact(uint64_t offset, std::span<uint8_t> out) override;

private:
    const RegularFile& file_;
};

// Bytes already in memory (tests and fuzzing feed the box walk this way).
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    std::expected<void, std::string> read_exact(uint64_t offset, std::span<uint8_t> out) override;

private:
    std::span<const uint8_t> bytes_;
};

}  // namespace dupliscope
