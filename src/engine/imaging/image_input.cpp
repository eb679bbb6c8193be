/*
 * Serves reads at a given offset from memory or an open file; read_next moves the cursor by the
 * count returned here.
 */
#include "engine/imaging/image_input.hpp"

#include <algorithm>
#include <cstring>


namespace dupliscope::imaging {

int64_t MemoryInput::read_at(uint64_t offset, std::span<uint8_t> out) {
    // Keeps the subtraction below from wrapping; with 10 bytes, offset 8 and room for 4, n is 2.
    if (offset >= bytes_.size()) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), bytes_.size() - offset));
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return static_cast<int64_t>(n);
}

int64_t FileInput::read_at(uint64_t offset, std::span<uint8_t> out) {
    auto got = pread_fully(file_.fd.get(), out, offset);
    if (!got) {
        // Kept for error(), which turns it into text after the -1.
        error_ = got.error();
        return -1;
    }
    return static_cast<int64_t>(*got);
}

}  // namespace dupliscope::imaging
