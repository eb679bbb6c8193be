#pragma once
// Positioned reads from a file, served from a prefix read once when they fall inside it: most
// metadata sits near the start, and a container walk reads many small pieces. Small reads past the
// prefix are served from a block read at their offset, so a walk costs one read call per block,
// not one per step. Only a regular file
// is ever opened (without blocking), and every byte comes through read calls, never a memory map:
// a file that shrinks meanwhile gives a failed read, not a crash.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/os_file.hpp"

namespace dupliscope {

// How much a small read past the prefix brings in at once.
inline constexpr size_t kReadBlockBytes = 8 * 1024;

class FileReader {
  public:
    FileReader(const std::string& path, size_t prefix_bytes);

    bool ok() const { return static_cast<bool>(fd_); }
    // The size the file had when it was opened.
    uint64_t size() const { return size_; }
    // The whole prefix that was read (fewer bytes for a shorter file).
    std::span<const uint8_t> prefix() const { return prefix_; }

    // Bytes [offset, offset + length): nothing when they reach past the end or the read fails or
    // comes back short. The span stays valid until the next call.
    std::optional<std::span<const uint8_t>> read(uint64_t offset, size_t length);

    // Read calls made on the file so far, the prefix's included.
    size_t read_calls() const { return read_calls_; }

  private:
    UniqueFd fd_;
    uint64_t size_ = 0;
    std::vector<uint8_t> prefix_;
    std::vector<uint8_t> block_;
    uint64_t block_offset_ = 0;
    std::vector<uint8_t> scratch_;
    size_t read_calls_ = 0;
};

}  // namespace dupliscope
