#pragma once
// Reading the head of an open file into reusable memory, for the decoders that need their input
// in memory (JPEG, WebP, BMP) and for header reads.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/os_file.hpp"
#include "engine/imaging/scratch.hpp"

namespace dupliscope::imaging {

// Reads at most `limit` bytes from the start of `file` into `buffer` (until the limit or the end
// of the file). The error is the file system's text.
std::expected<std::span<const uint8_t>, std::string> read_file_head(const RegularFile& file, uint64_t limit,
                                                                    ScratchBuffer& buffer);

}  // namespace dupliscope::imaging
