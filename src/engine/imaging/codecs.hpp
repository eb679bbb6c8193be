#pragma once
// The per-format decoders behind image.hpp. Each decodes one whole image to 8-bit RGB into
// memory that the caller provides, after checking the declared size against kMaxDecodePixels.
// PNG, GIF and TIFF read their input as they go; the others take it from memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engine/imaging/decode_budget.hpp"
#include "engine/imaging/image.hpp"
#include "engine/imaging/image_input.hpp"
#include "engine/imaging/scratch.hpp"

namespace dupliscope::imaging {

// Where a decoder writes its RGB rows (width * 3 bytes each, no padding). Every byte a decode
// allocates, or makes its library allocate, is first taken from the decode's share of the
// process-wide budget; what cannot be had is a failed decode.
class PixelSink {
public:
    explicit PixelSink(BudgetHold& hold) : hold_(hold) {}
    virtual ~PixelSink() = default;
    PixelSink(const PixelSink&) = delete;
    PixelSink& operator=(const PixelSink&) = delete;

    // Memory for `bytes` bytes, or nullptr when it cannot be had. Called once per decode.
    uint8_t* allocate(size_t bytes) { return reserve(bytes) ? obtain(bytes) : nullptr; }
    // Accounts for memory a library allocates by itself while decoding (strips, coefficient
    // buffers, its own output); false when the budget cannot give it.
    bool reserve(uint64_t bytes) {
        refused_ = !hold_.grow(bytes);
        return !refused_;
    }
    // The most that this decode may hold, for a library's own memory cap.
    uint64_t most_for_one() const { return hold_.most_for_one(); }
    // Why the last allocate() or reserve() failed: the file's work was stopped while it waited,
    // the picture needs more than one decode may hold, or the allocation itself failed.
    std::string failure() const;

protected:
    virtual uint8_t* obtain(size_t bytes) = 0;

private:
    BudgetHold& hold_;
    bool refused_ = false;
};

class VectorSink final : public PixelSink {
public:
    VectorSink(BudgetHold& hold, std::vector<uint8_t>& out) : PixelSink(hold), out_(out) {}

protected:
    uint8_t* obtain(size_t bytes) override;

private:
    std::vector<uint8_t>& out_;
};

class ScratchSink final : public PixelSink {
public:
    ScratchSink(BudgetHold& hold, ScratchBuffer& buffer) : PixelSink(hold), buffer_(buffer) {}

protected:
    uint8_t* obtain(size_t bytes) override { return buffer_.ensure(bytes); }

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
DecodeResult decode_png(ImageInput& input, PixelSink& sink);
// A PNG fitted into the box as area_resize would fit its whole decode, read row by row into the
// resampler when it is not interlaced.
ImageResult decode_png_fit(ImageInput& input, uint32_t box_width, uint32_t box_height, BudgetHold& hold);
DecodeResult decode_gif(ImageInput& input, PixelSink& sink);
DecodeResult decode_bmp(std::span<const uint8_t> bytes, PixelSink& sink);
DecodeResult decode_tiff(ImageInput& input, PixelSink& sink);
DecodeResult decode_webp(std::span<const uint8_t> bytes, PixelSink& sink);

// A whole decode (as decode_image_bytes and decode_image_file) whose memory stays charged to the
// caller's hold after it returns: for a caller that goes on working on the full-size pixels (a
// preview's resize and encode, an embedded preview's fingerprint) until it releases the hold.
ImageResult decode_image_bytes_held(std::span<const uint8_t> bytes, const DecodeOptions& options, BudgetHold& hold);
ImageResult decode_image_file_held(const std::filesystem::path& path, const DecodeOptions& options,
                                   BudgetHold& hold);

DecodeResult decode_format(ImageFormat format, std::span<const uint8_t> bytes, const DecodeOptions& options,
                           PixelSink& sink);
// True for the formats whose decoders read from an ImageInput.
bool reads_as_it_goes(ImageFormat format);
DecodeResult decode_format_input(ImageFormat format, ImageInput& input, PixelSink& sink);

std::expected<ImageSize, std::string> jpeg_size(std::span<const uint8_t> bytes);
std::expected<ImageSize, std::string> png_size(std::span<const uint8_t> bytes);
std::expected<ImageSize, std::string> gif_size(std::span<const uint8_t> bytes);
std::expected<ImageSize, std::string> bmp_size(std::span<const uint8_t> bytes);
std::expected<ImageSize, std::string> tiff_size(ImageInput& input);
std::expected<ImageSize, std::string> webp_size(std::span<const uint8_t> bytes);

// The shared size check: zero sides or more than kMaxDecodePixels pixels is an error text.
std::expected<void, std::string> check_declared_size(uint64_t width, uint64_t height);

// Converts 16-bit or floating-point samples to 8 bits the same way in every decoder.
inline uint8_t sample16_to_8(uint16_t v) {
    return static_cast<uint8_t>((uint32_t{v} * 255 + 32767) / 65535);
}
uint8_t float_to_8(double v);

}  // namespace dupliscope::imaging
