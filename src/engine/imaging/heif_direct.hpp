#pragma once
// libheif called in this very process. It has no limits of its own, so only the worker process
// calls these (see engine/workers/worker_pool.hpp); the rest of the program goes through
// heif_decode.hpp, which sends the work there.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "engine/imaging/image.hpp"

namespace dupliscope {

// Takes `bytes` more of the memory budget for the decode about to run; false: refused.
using HeifReserve = std::function<bool(uint64_t bytes)>;
// Told the size of the picture the file declares, before it is decoded.
using HeifPictureDeclared = std::function<void(uint32_t width, uint32_t height)>;

// The primary image's size as displayed (rotation applied), from the container's boxes alone.
std::expected<ImageSize, std::string> read_heif_size_here(const std::filesystem::path& path);

// The primary image at its own size (long_side 0), or scaled bilinearly to
// heif_long_side_size(width, height, long_side). Errors begin "HEIF open: ", "HEIF decode: " or
// "HEIF: ".
ImageResult decode_heif_here(const std::filesystem::path& path, uint32_t long_side, const HeifReserve& reserve,
                             const HeifPictureDeclared& declared = {});

}  // namespace dupliscope
