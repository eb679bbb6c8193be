#pragma once
// HEIC/HEIF decoding through libheif: the primary image, with its rotation and mirroring
// applied, as 8-bit RGB. Files are opened as regular files only and read through libheif's
// reader, piece by piece. libheif runs in a worker process (engine/workers/worker_pool.hpp): a file
// that is over its limits, needs more work than its picture, or is being read when the scan is
// cancelled fails like an unreadable one ("HEIF: worker: ..."). Without a worker executable that
// starts, every call fails with "HEIC reading is unavailable: " and the reason.
#include <cstdint>
#include <filesystem>

#include "engine/imaging/image.hpp"

namespace dupliscope {

// The size whose longer side is exactly `long_side`, in 32-bit integer arithmetic with
// truncating division: width < height gives (N * width / height, N), otherwise
// (N, N * height / width), the shorter side at least 1. Smaller images are enlarged.
ImageSize heif_long_side_size(uint32_t width, uint32_t height, uint32_t long_side);

// The primary image at its own size.
ImageResult decode_heif_file(const std::filesystem::path& path);

// The primary image scaled bilinearly to heif_long_side_size(width, height, long_side).
// Errors begin "HEIF open: ", "HEIF decode: " or "HEIF: ".
ImageResult heif_decode_rgb(const std::filesystem::path& path, uint32_t long_side);

// The primary image's size as displayed (rotation applied), from the container's boxes alone:
// no pixel is decoded.
std::expected<ImageSize, std::string> read_heif_size(const std::filesystem::path& path);

}  // namespace dupliscope
