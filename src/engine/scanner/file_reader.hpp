#pragma once
// Positioned reads from a file, served from a prefix read once when they fall inside it: most
// metadata sits near the start, and a container walk reads many small pieces.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dupliscope {

class FileReader {
public:
    FileReader(const std::string& path, size_t prefix_bytes);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool ok() const { return fd_ >= 0; }
    uint64_t size() const { return size_; }
    // The whole prefix that was read (fewer bytes for a shorter file).
    std::span<const uint8_t> prefix() const { return prefix_; }

    // Bytes [offset, offset + length): nothing when they reach past the end or the read fails.
    // The span stays valid until the next call.
    std::optional<std::span<const uint8_t>> read(uint64_t offset, size_t length);

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    std::vector<uint8_t> prefix_;
    std::vector<uint8_t> scratch_;
};

}  // namespace dupliscope
