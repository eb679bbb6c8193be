/*
 * Keeps malloc blocks for reuse within a thread; pointers from ensure() die once it has to grow or
 * trim() frees the block.
 */
#include "engine/imaging/scratch.hpp"

#include <cstdlib>

namespace dupliscope::imaging {

ScratchBuffer::~ScratchBuffer() { std::free(data_); }

uint8_t* ScratchBuffer::ensure(size_t bytes) {
    if (bytes <= capacity_ && data_ != nullptr) return data_;
    std::free(data_);
    // Reset first, so a failed malloc leaves an empty buffer, not a dangling pointer.
    data_ = nullptr;
    capacity_ = 0;
    // Round up so images of slowly growing sizes do not reallocate every time.
    const size_t rounded = bytes < 4096 ? 4096 : (bytes + (bytes >> 3) + 4095) & ~size_t{4095};
    // For example, 10000 bytes become 12288: an eighth is added, then rounded up to 4096.
    data_ = static_cast<uint8_t*>(std::malloc(rounded));
    if (data_ == nullptr) return nullptr;
    capacity_ = rounded;
    return data_;
}

void ScratchBuffer::trim(size_t keep) {
    if (capacity_ <= keep) return;
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
}

ThreadScratch& thread_scratch() {
    // Built on the thread's first call and freed when that thread exits.
    thread_local ThreadScratch scratch;
    return scratch;
}

}  // namespace dupliscope::imaging
