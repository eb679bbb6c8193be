#pragma once
// Resamplers with fixed arithmetic, so fingerprints and thumbnails are reproducible: stored
// fingerprints are compared with each other, so the arithmetic here must never drift.
#include <cstdint>

#include "engine/imaging/image.hpp"

namespace dupliscope {

// The size of an image fitted into a box, keeping the aspect ratio: scale = the smaller of
// box_w / width and box_h / height (double precision); each side is side x scale rounded to the
// nearest integer (halves away from zero), at least 1. Smaller images are enlarged.
ImageSize fit_dimensions(uint32_t width, uint32_t height, uint32_t box_width, uint32_t box_height);

// Every resize asks stop_file_work() as it goes and gives an empty image when the file's work
// must stop. Their tables grow with the output, never with a side of the source beyond what a
// photo has.

// Exact resize to width x height with a separable Lanczos3 filter (horizontal pass first, float
// intermediate, the filter widened by the scale when shrinking). A source side of millions of
// pixels (no photo has one), whose filter tables would take gigabytes, is resized by area
// averaging instead (a grey image: empty).
RgbImage resize_lanczos3(const RgbImage& image, uint32_t width, uint32_t height);
GrayImage resize_lanczos3(const GrayImage& image, uint32_t width, uint32_t height);

// Area-averaging resize to an exact size: each output pixel is the mean of the source area it
// covers, partial pixels weighted by their covered fraction; exact integer arithmetic.
RgbImage resize_area(const RgbImage& image, uint32_t width, uint32_t height);
// The thumbnail fit: resize_area to fit_dimensions(box).
RgbImage resize_area_fit(const RgbImage& image, uint32_t box_width, uint32_t box_height);

// Bilinear resize to an exact size (pixel centres aligned, edges clamped).
RgbImage resize_bilinear(const RgbImage& image, uint32_t width, uint32_t height);

// 8-bit luma with the weights 2126, 7152, 722 per 10000, integer division (a grey pixel keeps
// its level).
GrayImage to_luma(const RgbImage& image);

}  // namespace dupliscope
