/*
 * Serves each read from one of three buffers: the prefix loaded by the constructor, a block
 * reloaded at the offset asked for, or a scratch buffer for long reads. When the file can't be
 * opened, the constructor leaves the descriptor empty and every read gives nothing.
 */
#include "engine/scanner/file_reader.hpp"

#include <algorithm>

namespace dupliscope {

FileReader::FileReader(const std::string& path, size_t prefix_bytes) {
    auto file = open_regular_file(path);
    if (!file) return;
    fd_ = std::move(file->fd);
    size_ = file->size();
    prefix_.resize(static_cast<size_t>(std::min<uint64_t>(prefix_bytes, size_)));
    if (prefix_.empty()) return;
    ++read_calls_;
    auto got = pread_fully(fd_.get(), prefix_, 0);
    // A file that shrank since it was opened keeps what could still be read.
    prefix_.resize(got ? *got : 0);
}

std::optional<std::span<const uint8_t>> FileReader::read(uint64_t offset, size_t length) {
    if (!fd_ || offset > size_ || size_ - offset < length) return std::nullopt;
    if (offset + length <= prefix_.size())
        return std::span<const uint8_t>(prefix_).subspan(static_cast<size_t>(offset), length);
    if (length <= kReadBlockBytes) {
        // After a block loaded at 10000, a short read at 10016 is served from it, while one at
        // 9990 loads a new block. Testing the offset first keeps the differences from wrapping.
        const bool in_block = offset >= block_offset_ && offset - block_offset_ <= block_.size() &&
                              block_.size() - (offset - block_offset_) >= length;
        if (!in_block) {
            block_.resize(static_cast<size_t>(std::min<uint64_t>(kReadBlockBytes, size_ - offset)));
            block_offset_ = offset;
            ++read_calls_;
            auto got = pread_fully(fd_.get(), block_, offset);
            // A failed load leaves the block empty, so stale bytes can't be served as the new
            // offset's.
            block_.resize(got ? *got : 0);
            if (block_.size() < length) return std::nullopt;
        }
        return std::span<const uint8_t>(block_).subspan(static_cast<size_t>(offset - block_offset_), length);
    }
    scratch_.resize(length);
    ++read_calls_;
    auto got = pread_fully(fd_.get(), scratch_, offset);
    if (!got || *got != length) return std::nullopt;
    return std::span<const uint8_t>(scratch_);
}

}  // namespace dupliscope
