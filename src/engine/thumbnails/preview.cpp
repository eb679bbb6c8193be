#include "engine/thumbnails/preview.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "engine/core/file_work_limit.hpp"
#include "engine/hasher/file_kinds.hpp"
#include "engine/imaging/codecs.hpp"
#include "engine/imaging/heif_decode.hpp"
#include "engine/imaging/image.hpp"
#include "engine/imaging/resize.hpp"
#include "engine/thumbnails/thumbnails.hpp"

namespace dupliscope {

namespace {

// The HEIF image decoded whole; when a side exceeds the box, scaled so its longer side is exactly
// the box (the shorter side by truncating integer arithmetic). A large preview is worth the
// high-quality filter.
std::expected<RgbImage, std::string> decode_heif_preview(const std::filesystem::path& path) {
    auto image = decode_heif_file(path);
    if (!image || (image->width <= kPreviewBox && image->height <= kPreviewBox)) return image;
    const auto [w, h] = heif_long_side_size(image->width, image->height, kPreviewBox);
    RgbImage fitted = resize_lanczos3(*image, w, h);
    if (fitted.empty()) return std::unexpected(std::string(file_work_stop_text()));
    return fitted;
}

// The whole file decoded (decoder chosen by extension) and, when a side exceeds the box, fitted
// into it with Lanczos3. A JPEG is decoded at the smallest DCT scale that still covers the
// fitted size; the result has the same size either way. The full-size pixels stay charged to
// `hold` through the resize.
std::expected<RgbImage, std::string> decode_preview(const std::filesystem::path& path, imaging::BudgetHold& hold) {
    std::optional<ImageSize> target;
    DecodeOptions options;
    if (const auto size = read_image_file_size(path); size && (size->first > kPreviewBox || size->second > kPreviewBox)) {
        target = fit_dimensions(size->first, size->second, kPreviewBox, kPreviewBox);
        options = DecodeOptions{target->first, target->second};
    }
    auto image = imaging::decode_image_file_held(path, options, hold);
    if (!image) return image;
    if (!target && (image->width > kPreviewBox || image->height > kPreviewBox))
        target = fit_dimensions(image->width, image->height, kPreviewBox, kPreviewBox);
    if (target && (image->width != target->first || image->height != target->second)) {
        *image = resize_lanczos3(*image, target->first, target->second);
        if (image->empty()) return std::unexpected(std::string(file_work_stop_text()));
    }
    return image;
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
    const size_t total = 4 * ((bytes.size() + 2) / 3);
    // One spare byte for the NUL that EVP_EncodeBlock writes after its output.
    std::string out(total + 1, '\0');
    // EVP_EncodeBlock takes an int length: slices of a multiple of 3 bytes join without padding.
    constexpr size_t kSlice = size_t{3} << 28;
    size_t written = 0;
    for (size_t at = 0; at < bytes.size(); at += kSlice) {
        const size_t n = std::min(kSlice, bytes.size() - at);
        written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                       bytes.data() + at, static_cast<int>(n)));
    }
    out.resize(total);
    return out;
}

std::expected<std::string, std::string> load_full_image(const std::filesystem::path& path) {
    // The preview has no cancel: the file's work allowance bounds the whole chain.
    FileWorkScope work(FileWorkScope::Cancel::ignored);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(std::string("File not found"));

    if (is_raw_camera_file(path)) {
        // Sent as stored: neither re-encoded nor limited in size. No decoder of ours reads the
        // picture itself, so its previews' failure is the preview's.
        std::string no_preview;
        EmbeddedCopiesScope copies(raw_declared_picture(path));
        auto preview = extract_embedded_jpeg(path, kPreviewRawHeadBytes, &no_preview);
        if (!preview) return std::unexpected(std::move(preview.error()));
        if (preview->empty()) return std::unexpected("No embedded preview decodes: " + no_preview);
        return base64_encode(*preview);
    }
    // No other decoder reads HEIF: its failure is the preview's.
    imaging::BudgetHold hold;
    auto image = is_heic_file(path) ? decode_heif_preview(path) : decode_preview(path, hold);
    if (!image) return std::unexpected(std::move(image.error()));
    auto jpeg = encode_jpeg(*image, kJpegQuality);
    if (!jpeg) return std::unexpected(std::move(jpeg.error()));
    return base64_encode(*jpeg);
}

}  // namespace dupliscope
