#pragma once
// The perceptual fingerprint of a photo: an 8x8 average hash and a 64-bin colour histogram, as
// lower-case hexadecimal texts. It comes from a JPEG preview embedded near the start of the file
// whenever one decodes; only otherwise is the whole image decoded (and fitted into 160 x 160).
#include <expected>
#include <filesystem>
#include <string>

#include "engine/imaging/image.hpp"

namespace dupliscope {

struct PerceptualHash {
    std::string ahash_hex;  // 16 digits, or empty when no image could be decoded
    std::string histogram;  // 128 digits, or empty
    bool operator==(const PerceptualHash&) const = default;
};

inline constexpr uint32_t kFingerprintBox = 160;
inline constexpr size_t kFingerprintHeadBytes = 128 * 1024;
inline constexpr size_t kFingerprintRawHeadBytes = 512 * 1024;

// Whole JPEG files may be decoded at a reduced DCT scale before the 160 x 160 fit, as long as the
// scaled image still covers the fitted size times this factor. 0 decodes them at full size.
// The drift this causes was measured on real photos (bench/README.md) and is why it is on.
inline constexpr uint32_t kFingerprintJpegScaleCover = 2;

struct FingerprintOptions {
    uint32_t jpeg_scale_cover = kFingerprintJpegScaleCover;
};

// The fingerprint of one file, or the file system's text when the file cannot be opened. Every
// later trouble (read errors, nothing decodable) gives empty texts, not an error.
std::expected<PerceptualHash, std::string> compute_perceptual_hash(const std::filesystem::path& path,
                                                                   const FingerprintOptions& options = {});

// Lanczos3 to 8 x 8, luma, each bit set when the pixel's luma is at least the truncated mean;
// first pixel in the highest bit. Empty for an image without pixels.
std::string average_hash(const RgbImage& image);

// 64 bins of the top two bits of R, G, B (red highest); every pixel counted up to 500,000
// pixels, every fourth column and row above; bins scaled against ceil(P / d) in single
// precision, clamped to 0..255. Empty for an image without pixels.
std::string color_histogram(const RgbImage& image);

}  // namespace dupliscope
