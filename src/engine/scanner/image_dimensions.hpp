#pragma once
// A photo's pixel size as the scan records it: from the image header for ordinary formats (HEIC
// and HEIF from the container's boxes), from the Exif size tags or the largest embedded JPEG
// preview for RAW files. No image's pixels are decoded, only a RAW file's embedded previews.
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace dupliscope {

// (0, 0) when the size cannot be read.
std::pair<uint32_t, uint32_t> read_image_dimensions(const std::string& path);

// How much of a RAW file is searched for embedded JPEG previews, in one read request.
inline constexpr size_t kRawPreviewSearchBytes = 512 * 1024;

// The size of the largest embedded JPEG of `bytes` that decodes (width × height in 32-bit
// arithmetic; a tie keeps the earlier one), or (0, 0) when none decodes.
std::pair<uint32_t, uint32_t> largest_embedded_jpeg_size(std::span<const uint8_t> bytes);

}  // namespace dupliscope
