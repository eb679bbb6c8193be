#pragma once
// Decoded images and the codecs that hashing, thumbnails and previews share. Every decoder yields
// 8-bit RGB: alpha is dropped (not composited), palettes and grey are expanded, and 16-bit or
// floating-point samples are brought down to 8 bits, so every later step sees one pixel type.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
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

enum class ImageFormat { jpeg, png, gif, bmp, tiff, webp };

// jpg/jpeg, png, gif, bmp, tif/tiff, webp (ASCII case ignored); anything else has no decoder.
std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path);
// From the leading bytes: FF D8 FF, the PNG signature, GIF87a/GIF89a, BM, II*\0 / MM\0*, RIFF....WEBP.
std::optional<ImageFormat> format_from_content(std::span<const uint8_t> bytes);

struct DecodeOptions {
    // When both are non-zero a JPEG may be decoded at a reduced DCT scale, as long as the scaled
    // image still covers this box (width >= min_width and height >= min_height).
    uint32_t min_width = 0;
    uint32_t min_height = 0;
};

using ImageResult = std::expected<RgbImage, std::string>;

// Decodes a file, choosing the decoder by the file's extension alone (format_from_extension).
// HEIC/HEIF have no decoder here (see heif_decode.hpp). The error is a short text.
ImageResult decode_image_file(const std::filesystem::path& path, const DecodeOptions& options = {});

// Decodes a buffer whose format is recognised from its leading bytes. A JPEG that the decoder
// warns about (truncated, corrupt) is a failed decode, never a half-grey picture.
ImageResult decode_image_bytes(std::span<const uint8_t> bytes, const DecodeOptions& options = {});

// Decode and fit into box_width x box_height in one step (the area-averaging fit of resize.hpp).
// The full-size pixels live only in this thread's reusable scratch memory, so a large photo costs
// no fresh allocation. The fitted size is computed from the image's own size even when a reduced
// JPEG scale was decoded, so the result has the same dimensions either way.
ImageResult decode_image_file_fit(const std::filesystem::path& path, uint32_t box_width, uint32_t box_height,
                                  const DecodeOptions& options = {});
ImageResult decode_image_bytes_fit(std::span<const uint8_t> bytes, uint32_t box_width, uint32_t box_height,
                                   const DecodeOptions& options = {});
// The same with the decoder chosen beforehand from the file's name (nothing: no decoder), for a
// caller whose other choices follow from that same name.
ImageResult decode_image_file_fit(const std::filesystem::path& path, std::optional<ImageFormat> format,
                                  uint32_t box_width, uint32_t box_height, const DecodeOptions& options = {});

using ImageSize = std::pair<uint32_t, uint32_t>;  // width, height

// Reads only the header of a buffer (format from its content) to learn the pixel size.
std::expected<ImageSize, std::string> read_image_size(std::span<const uint8_t> bytes);
// Reads only the header of a file, the format chosen by its extension alone; content in another
// format is an error. No pixels are decoded.
std::expected<ImageSize, std::string> read_image_file_size(const std::filesystem::path& path);

// Baseline JPEG, 4:2:0, at the given quality. An empty image is an error.
std::expected<std::vector<uint8_t>, std::string> encode_jpeg(const RgbImage& image, int quality = 75);

}  // namespace dupliscope
