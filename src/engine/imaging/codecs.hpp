#pragma once
// The per-format decoders behind image.hpp. Each decodes one whole image from memory to 8-bit
// RGB into memory that the caller provides, after checking the declared size against
// kMaxDecodePixels.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engine/imaging/image.hpp"
#include "engine/imaging/scratch.hpp"

namespace dupliscope::imaging {

// Where a decoder writes its RGB rows (width * 3 bytes each, no padding).
class PixelSink {
public:
    virtual ~PixelSink() = default;
    // Memory for `bytes` bytes, or nullptr when it cannot be had.
    virtual uint8_t* allocate(size_t bytes) = 0;
};

class VectorSink final : public PixelSink {
public:
    explicit VectorSink(std::vector<uint8_t>& out) : out_(out) {}
    uint8_t* allocate(size_t bytes) override;

private:
    std::vector<uint8_t>& out_;
};

class ScratchSink final : public PixelSink {
public:
    explicit ScratchSink(ScratchBuffer& buffer) : buffer_(buffer) {}
    uint8_t* allocate(size_t bytes) override { return buffer_.ensure(bytes); }

private:
    ScratchBuffer& buffer_;
};

// A decoded image: its pixels as decoded, and the image's own size (larger than the decoded one
// when a JPEG was decoded at a reduced scale).
struct Decoded {
    uint32_t width = 0;
    uint32_t height = 0;
    const uint8_t* pixels = nullptr;
    uint32_t full_width = 0;
    uint32_t full_height = 0;
};

using DecodeResult = std::expected<Decoded, std::string>;

DecodeResult decode_jpeg(std::span<const uint8_t> bytes, const DecodeOptions& options, PixelSink& sink);
DecodeResult decode_png(std::span<const uint8_t> bytes, PixelSink& sink);
DecodeResult decode_gif(std::span<const uint8_t> bytes, PixelSink& sink);
DecodeResult decode_bmp(std::span<const uint8_t> bytes, PixelSink& sink);
DecodeResult decode_tiff(std::span<const uint8_t> bytes, PixelSink& sink);
DecodeResult decode_webp(std::span<const uint8_t> bytes, PixelSink& sink);

DecodeResult decode_format(ImageFormat format, std::span<const uint8_t> bytes, const DecodeOptions& options,
                           PixelSink& sink);

std::expected<ImageSize, std::string> jpeg_size(std::span<const uint8_t> bytes);
std::expected<ImageSize, std::string> png_size(std::span<const uint8_t> bytes);
std::expected<ImageSize, std::string> gif_size(std::span<const uint8_t> bytes);
std::expected<ImageSize, std::string> bmp_size(std::span<const uint8_t> bytes);
std::expected<ImageSize, std::string> tiff_size(std::span<const uint8_t> bytes);
std::expected<ImageSize, std::string> webp_size(std::span<const uint8_t> bytes);
// Opens the file itself: a TIFF's directory may sit anywhere in it.
std::expected<ImageSize, std::string> tiff_file_size(const std::filesystem::path& path);

// The shared size check: zero sides or more than kMaxDecodePixels pixels is an error text.
std::expected<void, std::string> check_declared_size(uint64_t width, uint64_t height);

// Converts 16-bit or floating-point samples to 8 bits the same way in every decoder.
inline uint8_t sample16_to_8(uint16_t v) { return static_cast<uint8_t>((uint32_t{v} * 255 + 32767) / 65535); }
uint8_t float_to_8(double v);

}  // namespace dupliscope::imaging
