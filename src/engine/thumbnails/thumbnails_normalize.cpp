#include <optional>

#include "engine/imaging/image.hpp"
#include "engine/imaging/resize.hpp"
#include "engine/thumbnails/thumbnails.hpp"

namespace dupliscope {

namespace {

struct FrameSize {
    uint32_t width;
    uint32_t height;
};

uint32_t be16_at(const JpegBytes& b, size_t at) { return uint32_t{b[at]} << 8 | b[at + 1]; }

// The size in the first baseline, extended or progressive frame header (SOF0-SOF2), found by
// walking the markers from the start; nothing when the walk runs out first.
std::optional<FrameSize> frame_size(const JpegBytes& b) {
    const size_t n = b.size();
    if (n < 7 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    size_t p = 2;
    do {
        if (b[p] != 0xFF) {
            p += 1;
        } else {
            const uint8_t marker = b[p + 1];
            if ((marker == 0xC0 || marker == 0xC1 || marker == 0xC2) && p + 9 < n)
                return FrameSize{be16_at(b, p + 7), be16_at(b, p + 5)};
            if (marker == 0xFF) {
                p += 1;
            } else {
                if (p + 3 >= n) return std::nullopt;
                p += 2 + be16_at(b, p + 2);
            }
        }
    } while (p + 4 < n);
    return std::nullopt;
}

// Decodes, fits into the thumbnail box (at a reduced JPEG scale when that still covers the fitted
// size) and encodes. A preview that has to be fitted and does not decode is no thumbnail: the
// decoder's error, so the chain goes on to the next source.
JpegResult fitted_thumbnail(const JpegBytes& bytes, uint32_t width, uint32_t height) {
    const auto [fit_w, fit_h] = fit_dimensions(width, height, kThumbnailBox, kThumbnailBox);
    auto image = decode_image_bytes_fit(bytes, kThumbnailBox, kThumbnailBox, DecodeOptions{fit_w, fit_h});
    if (!image) return std::unexpected("The stored preview does not decode: " + image.error());
    return encode_jpeg(*image, kJpegQuality);
}

}  // namespace

JpegResult normalize_thumbnail_jpeg(JpegBytes bytes) {
    if (const auto frame = frame_size(bytes)) {
        if (frame->width <= kPassThroughSide && frame->height <= kPassThroughSide) return bytes;
        // The frame header's size is the decoded size, so it sets the fit directly.
        return fitted_thumbnail(bytes, frame->width, frame->height);
    }
    // No frame header the walk could find: the decoder decides. Bytes whose header does not
    // decode, and images that already fit the box, pass unchanged, so only larger ones are decoded.
    const auto size = read_image_size(bytes);
    if (!size || (size->first <= kThumbnailBox && size->second <= kThumbnailBox)) return bytes;
    return fitted_thumbnail(bytes, size->first, size->second);
}

}  // namespace dupliscope
