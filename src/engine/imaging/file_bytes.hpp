#pragma once
// Reading a file (or its head) into this thread's scratch memory.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "engine/imaging/scratch.hpp"

namespace dupliscope::imaging {

// Files larger than this are not read whole for decoding.
inline constexpr uint64_t kMaxImageFileBytes = uint64_t{2} << 30;

// Reads at most `limit` bytes from the start of the file into `buffer` (until the limit or the
// end of the file). The error is the file system's text.
std::expected<std::span<const uint8_t>, std::string> read_file_head(const std::filesystem::path& path, uint64_t limit,
                                                                    ScratchBuffer& buffer);

}  // namespace dupliscope::imaging
