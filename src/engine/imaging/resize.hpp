#pragma once
// Resamplers with fixed arithmetic, so fingerprints and thumbnails are reproducible.
#include <cstdint>

#include "engine/imaging/image.hpp"

namespace dupliscope {

// Exact resize to width x height with a separable Lanczos3 filter.
RgbImage resize_lanczos3(const RgbImage& image, uint32_t width, uint32_t height);
GrayImage resize_lanczos3(const GrayImage& image, uint32_t width, uint32_t height);

// Area-averaging fit into a box, keeping the aspect ratio (the thumbnail fit).
RgbImage resize_area_fit(const RgbImage& image, uint32_t box_width, uint32_t box_height);

// Bilinear resize to an exact size (the HEIC path's scaler).
RgbImage resize_bilinear(const RgbImage& image, uint32_t width, uint32_t height);

// ITU-R BT.601 luma, 8-bit.
GrayImage to_luma(const RgbImage& image);

}  // namespace dupliscope
