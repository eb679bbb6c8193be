#include "engine/hasher/perceptual_hash.hpp"

#include <cmath>

#include "platform/os_file.hpp"
#include "engine/hasher/fingerprint_route.hpp"
#include "engine/imaging/codecs.hpp"
#include "engine/imaging/heif_decode.hpp"
#include "engine/imaging/resize.hpp"
#include "engine/imaging/scratch.hpp"
#include "engine/core/file_work_limit.hpp"
#include "engine/scanner/jpeg_spans.hpp"
#include "engine/scanner/raw_declared_size.hpp"

namespace dupliscope {

namespace {

constexpr char kHex[] = "0123456789abcdef";
PerceptualHash hashes_of(const RgbImage& image) {
    return {average_hash(image), color_histogram(image)};
}

// The head of the file: up to `size` bytes from the start, in this thread's reusable buffer (only
// the bytes read are ever looked at). A read error gives an empty head. Only a regular file is
// opened, without blocking, so a FIFO named like a photo fails like an unreadable file.
std::expected<std::span<const uint8_t>, std::string> read_head(const std::filesystem::path& path,
                                                               size_t size) {
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    thread_local imaging::ScratchBuffer buffer;
    uint8_t* data = buffer.ensure(size);
    if (data == nullptr) return std::span<const uint8_t>();
    const auto got = read_fully(file->fd.get(), {data, size});
    return std::span<const uint8_t>(data, got.value_or(0));
}

// The first embedded JPEG that decodes, in the candidate order: every start but the first, then
// (RAW files only) the first. Its pixels stay charged to `hold` while the caller hashes them.
std::optional<RgbImage> embedded_preview(std::span<const uint8_t> head, bool raw, imaging::BudgetHold& hold) {
    const auto candidates = find_jpeg_candidates(head);
    auto try_one = [&](const JpegCandidate& c) -> std::optional<RgbImage> {
        if (!c.span || stop_file_work()) return std::nullopt;
        hold.release();  // a failed candidate's charge
        auto image = imaging::decode_image_bytes_held(head.subspan(c.span->offset, c.span->length), {}, hold);
        // One that ended past the file's allowance is not fitted either (seconds for the largest).
        if (!image || stop_file_work()) return std::nullopt;
        return std::move(*image);
    };
    for (size_t i = 1; i < candidates.size(); ++i)
        if (auto image = try_one(candidates[i])) return image;
    if (raw && !candidates.empty())
        if (auto image = try_one(candidates.front())) return image;
    return std::nullopt;
}

}  // namespace

std::expected<PerceptualHash, std::string> compute_perceptual_hash(const std::filesystem::path& path,
                                                                   const FingerprintOptions& options) {
    // Every choice made by the file's name follows from its route (see fingerprint_route.hpp).
    const FingerprintRoute route = fingerprint_route(path);
    FileWorkScope work(FileWorkScope::Cancel::honoured);
    const bool raw = route == FingerprintRoute::raw_preview;
    auto head = read_head(path, raw ? kFingerprintRawHeadBytes : kFingerprintHeadBytes);
    if (!head) return std::unexpected(head.error());
    const std::optional<ImageFormat> format = whole_file_format(route);
    // The picture the file itself declares in its head (a RAW's directories; the header of the
    // format its route decodes): what its embedded copies may claim at most.
    std::optional<ImageSize> own_size;
    if (format)
        if (auto size = read_image_size(*head)) own_size = *size;
    const uint64_t own_pixels =
        raw ? largest_declared_raw_picture(*head) : own_size ? uint64_t{own_size->first} * own_size->second : 0;
    {
        EmbeddedCopiesScope copies(own_pixels);
        imaging::BudgetHold preview_hold;
        if (auto preview = embedded_preview(*head, raw, preview_hold)) {
            PerceptualHash hashes = hashes_of(*preview);
            if (!hashes.ahash_hex.empty()) return hashes;
            // Its share used up while it was hashed: the file's own picture is read instead.
            if (raw || file_work_cancelled()) return std::unexpected(std::string(file_work_stop_text()));
        }
    }
    // RAW files are never decoded whole.
    if (raw) return PerceptualHash{};

    DecodeOptions decode;
    if (options.jpeg_scale_cover > 0 && format == ImageFormat::jpeg && own_size) {
        const auto [fw, fh] = fit_dimensions(own_size->first, own_size->second, kFingerprintBox, kFingerprintBox);
        decode = {fw * options.jpeg_scale_cover, fh * options.jpeg_scale_cover};
    }
    if (format)
        if (auto fitted = decode_image_file_fit(path, format, kFingerprintBox, kFingerprintBox, decode))
            return hashes_of(*fitted);
    if (route == FingerprintRoute::heif) {
        if (auto image = heif_decode_rgb(path, kFingerprintBox)) {
            const RgbImage fitted = resize_area_fit(*image, kFingerprintBox, kFingerprintBox);
            if (fitted.empty()) return std::unexpected(std::string(file_work_stop_text()));
            return hashes_of(fitted);
        }
    }
    return PerceptualHash{};
}

std::string average_hash(const RgbImage& image) {
    if (image.empty()) return {};
    const RgbImage small = resize_lanczos3(image, 8, 8);
    if (small.empty()) return {};  // the file's work had to stop
    const GrayImage luma = to_luma(small);
    uint32_t sum = 0;
    for (uint8_t v : luma.pixels) sum += v;
    const uint32_t mean = sum / 64;
    std::string out(16, '0');
    for (size_t digit = 0; digit < 16; ++digit) {
        int value = 0;
        for (size_t bit = 0; bit < 4; ++bit)
            value = value << 1 | (luma.pixels[digit * 4 + bit] >= mean ? 1 : 0);
        out[digit] = kHex[value];
    }
    return out;
}

std::string color_histogram(const RgbImage& image) {
    // The pixel count is a 32-bit product, as the fingerprint is defined.
    const uint32_t pixels = image.width * image.height;
    if (pixels == 0) return {};
    const uint32_t step = pixels <= 500'000 ? 1 : 4;
    uint32_t bins[64] = {};
    for (uint32_t y = 0; y < image.height; y += step) {
        const uint8_t* row = image.pixels.data() + size_t{y} * image.width * 3;
        for (uint32_t x = 0; x < image.width; x += step) {
            const uint8_t* p = row + size_t{x} * 3;
            ++bins[16 * (p[0] >> 6) + 4 * (p[1] >> 6) + (p[2] >> 6)];
        }
    }
    const float divisor = std::ceil(static_cast<float>(pixels) / (step == 1 ? 1.0f : 16.0f));
    std::string out(128, '0');
    for (size_t i = 0; i < 64; ++i) {
        const float v = static_cast<float>(bins[i]) / divisor * 255.0f;
        const float clamped = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
        const auto byte = static_cast<uint32_t>(clamped);
        out[2 * i] = kHex[byte >> 4];
        out[2 * i + 1] = kHex[byte & 15];
    }
    return out;
}

}  // namespace dupliscope
