#pragma once
// Per-thread reusable memory for decoding. On the machines we run on, the first touch of fresh
// memory costs more than decoding into it, so each worker keeps its file and pixel buffers
// between images instead of allocating them anew for every photo.
#include <cstddef>
#include <cstdint>
#include <utility>

namespace dupliscope::imaging {

class ScratchBuffer {
public:
    ScratchBuffer() = default;
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;
    ~ScratchBuffer();

    // At least `bytes` of uninitialised memory (earlier contents are not kept), or nullptr when
    // the allocation fails.
    uint8_t* ensure(size_t bytes);
    uint8_t* data() const { return data_; }
    size_t capacity() const { return capacity_; }
    // Gives the memory back when it grew beyond `keep` bytes, so one huge image does not pin
    // its buffers for the rest of the thread's life.
    void trim(size_t keep);
    void swap(ScratchBuffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(capacity_, other.capacity_);
    }

private:
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
};

struct ThreadScratch {
    ScratchBuffer file;    // the encoded bytes of a file being decoded
    ScratchBuffer pixels;  // full-size decoded RGB
};

// This thread's scratch buffers.
ThreadScratch& thread_scratch();

// Buffers larger than this are released after each file, so an idle thread holds at most this
// much of each: enough for a large JPEG file and for the full-size pixels of a 20-megapixel photo
// (a TIFF, WebP or BMP is decoded whole; fresh memory for every such photo costs more than its
// decode), not for those of larger images.
inline constexpr size_t kScratchKeepBytes = size_t{64} << 20;

}  // namespace dupliscope::imaging
