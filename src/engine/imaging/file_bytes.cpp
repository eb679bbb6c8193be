/*
 * Loads the start of an open file into a caller-owned scratch buffer and hands back a view of it.
 */
#include "engine/imaging/file_bytes.hpp"

#include <algorithm>


namespace dupliscope::imaging {

std::expected<std::span<const uint8_t>, std::string> read_file_head(const RegularFile& file, uint64_t limit,
                                                                    ScratchBuffer& buffer) {
    const uint64_t want = std::min(file.size(), limit);
    if (want > SIZE_MAX) return std::unexpected(std::string("out of memory"));
    // An empty file still requests one byte, so the null check never depends on a zero-byte
    // request.
    uint8_t* data = buffer.ensure(want == 0 ? 1 : static_cast<size_t>(want));
    if (data == nullptr) return std::unexpected(std::string("out of memory"));
    // Positioned reads: the caller may read the same file's head more than once.
    auto got = pread_fully(file.fd.get(), {data, static_cast<size_t>(want)}, 0);
    if (!got) return std::unexpected(os_error_text(got.error()));
    // Sized by the count actually read; the view borrows the buffer's memory, so reusing the
    // buffer overwrites it.
    return std::span<const uint8_t>(data, *got);
}

}  // namespace dupliscope::imaging
