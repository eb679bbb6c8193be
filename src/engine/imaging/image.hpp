#pragma once
// Decoded images and the operations on them that hashing, thumbnails and previews share.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace dupliscope {

// 8-bit RGB, rows top to bottom, no padding.
struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 3

    bool empty() const { return width == 0 || height == 0; }
};

// 8-bit luma, rows top to bottom.
struct GrayImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height
};

// Images declaring more pixels than this fail to decode instead of exhausting memory.
inline constexpr uint64_t kMaxDecodePixels = 250'000'000;

struct DecodeOptions {
    // When both are non-zero a JPEG may be decoded at a reduced DCT scale, as long as the scaled
    // image still covers this box (width >= min_width and height >= min_height).
    uint32_t min_width = 0;
    uint32_t min_height = 0;
};

// Decodes a file, choosing the decoder by the file's extension (jpg/jpeg, png, gif, bmp, tif/tiff,
// webp; heic/heif through libheif). The error is a short text naming what failed.
std::expected<RgbImage, std::string> decode_image_file(const std::filesystem::path& path,
                                                       const DecodeOptions& options = {});

// Decodes a buffer whose format is recognised from its leading bytes (JPEG: FF D8 FF, PNG, GIF,
// BMP, TIFF, WebP). A JPEG that the decoder warns about is a failed decode.
std::expected<RgbImage, std::string> decode_image_bytes(std::span<const uint8_t> bytes,
                                                        const DecodeOptions& options = {});

// Reads only the header of a buffer or file to learn its pixel size; no pixels are decoded.
std::expected<std::pair<uint32_t, uint32_t>, std::string> read_image_size(std::span<const uint8_t> bytes);

// Baseline JPEG, 4:2:0, at the given quality.
std::expected<std::vector<uint8_t>, std::string> encode_jpeg(const RgbImage& image, int quality = 75);

}  // namespace dupliscope
