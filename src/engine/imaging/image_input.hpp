#pragma once
// Where a decoder that can read as it goes (PNG, GIF, TIFF) takes its bytes from: a buffer
// already in memory, or an open file read piece by piece, so such a file is never read whole.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/os_file.hpp"

namespace dupliscope::imaging {

class ImageInput {
public:
    virtual ~ImageInput() = default;
    virtual uint64_t size() const = 0;
    // Up to out.size() bytes from `offset` (fewer at the end of the input); -1 on a read error,
    // whose text error() then gives.
    virtual int64_t read_at(uint64_t offset, std::span<uint8_t> out) = 0;
    virtual std::string error() const { return {}; }

    // A cursor for the sequential readers.
    uint64_t position = 0;
    int64_t read_next(std::span<uint8_t> out) {
        const int64_t n = read_at(position, out);
        if (n > 0) position += static_cast<uint64_t>(n);
        return n;
    }
};

class MemoryInput final : public ImageInput {
public:
    explicit MemoryInput(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    int64_t read_at(uint64_t offset, std::span<uint8_t> out) override;

private:
    std::span<const uint8_t> bytes_;
};

// A regular file opened with open_regular_file; its size is the one fstat gave at opening.
class FileInput final : public ImageInput {
public:
    explicit FileInput(const RegularFile& file) : file_(file) {}
    uint64_t size() const override { return file_.size(); }
    int64_t read_at(uint64_t offset, std::span<uint8_t> out) override;
    std::string error() const override { return error_ == 0 ? std::string() : os_error_text(error_); }

private:
    const RegularFile& file_;
    int error_ = 0;
};

}  // namespace dupliscope::imaging
