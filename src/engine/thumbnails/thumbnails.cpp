#include "engine/thumbnails/thumbnails.hpp"

#include <sys/stat.h>

#include "engine/core/file_work_limit.hpp"
#include "engine/hasher/file_kinds.hpp"
#include "engine/heic/heic_exif_thumbnail.hpp"
#include "engine/imaging/heif_decode.hpp"
#include "engine/imaging/image.hpp"
#include "engine/imaging/resize.hpp"
#include "engine/scanner/file_types.hpp"
#include "engine/scanner/image_header.hpp"
#include "platform/desktop_thumbnails.hpp"

namespace dupliscope {

namespace {

JpegResult encode_thumbnail(const RgbImage& image) { return encode_jpeg(image, kJpegQuality); }

// A HEIF image without a stored thumbnail, decoded and scaled so its longer side is exactly the box.
JpegResult heif_decoded_thumbnail(const std::filesystem::path& path) {
    const auto image = heif_decode_rgb(path, kThumbnailBox);
    if (!image) return std::unexpected(image.error());
    return encode_thumbnail(*image);
}

// What a file manager has cached for the file, shrunk to fit the box when larger.
std::optional<JpegBytes> desktop_cached_thumbnail(const std::filesystem::path& path) {
    const auto png = read_desktop_thumbnail(path);
    if (!png) return std::nullopt;
    auto image = decode_image_bytes(*png);
    if (!image) return std::nullopt;
    if (image->width > kThumbnailBox || image->height > kThumbnailBox) {
        *image = resize_area_fit(*image, kThumbnailBox, kThumbnailBox);
        if (image->empty()) return std::nullopt;
    }
    auto jpeg = encode_thumbnail(*image);
    if (!jpeg || jpeg->empty()) return std::nullopt;
    return std::move(*jpeg);
}

// The last resort: the whole file decoded (decoder chosen by extension) and fitted into the box. A
// JPEG is decoded at the smallest DCT scale that still covers the fitted size.
JpegResult decoded_thumbnail(const std::filesystem::path& path) {
    DecodeOptions options;
    if (const auto size = read_image_file_size(path)) {
        const auto [w, h] = fit_dimensions(size->first, size->second, kThumbnailBox, kThumbnailBox);
        options = DecodeOptions{w, h};
    }
    auto image = decode_image_file_fit(path, kThumbnailBox, kThumbnailBox, options);
    if (!image) return std::unexpected(std::move(image.error()));
    return encode_thumbnail(*image);
}

// The pixels the header of the format the extension names declares; 0 when there is none.
uint64_t own_header_pixels(const std::filesystem::path& path) {
    const auto size = read_header_size(path.string(), header_format_for(path.string()));
    return size ? uint64_t{size->first} * size->second : 0;
}

}  // namespace

JpegResult generate_thumbnail(const std::filesystem::path& path) {
    // Thumbnails have no cancel: the file's work allowance bounds the whole chain.
    FileWorkScope work(FileWorkScope::Cancel::ignored);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(std::string("File not found"));

    const bool raw = is_raw_camera_file(path);
    std::string no_preview = "the file holds no embedded JPEG preview";
    {
        // The stored previews cost no more than the picture the file itself declares (a RAW's
        // directories, else the header of the format its extension names, read as the scan reads
        // it: only the bytes in front of the picture), and a preview that does not decode leaves
        // the file's own picture to be read.
        EmbeddedCopiesScope copies(raw ? raw_declared_picture(path) : own_header_pixels(path));
        if (raw) {
            auto preview = extract_embedded_jpeg(path, kRawHeadBytes, &no_preview);
            if (preview && !preview->empty()) {
                auto thumbnail = normalize_thumbnail_jpeg(std::move(*preview));
                if (thumbnail) return thumbnail;
                no_preview = std::move(thumbnail.error());
            }
        }
        if (auto exif = exif_head_thumbnail(path); exif && *exif) return std::move(**exif);
    }
    if (is_heic_file(path)) {
        if (auto stored = read_heic_exif_thumbnail(path); stored && !stored->empty())
            if (auto thumbnail = normalize_thumbnail_jpeg(std::move(*stored))) return thumbnail;
        auto decoded = heif_decoded_thumbnail(path);
        if (decoded && !decoded->empty()) return decoded;
        // No other decoder reads HEIF: past a file manager's copy, its failure is the thumbnail's.
        if (auto cached = desktop_cached_thumbnail(path)) return std::move(*cached);
        if (!decoded) return decoded;
    }
    if (auto cached = desktop_cached_thumbnail(path)) return std::move(*cached);
    // A RAW file has no picture of its own that is decoded here: the failure is its previews'.
    if (raw) return std::unexpected("No embedded preview decodes: " + no_preview);
    return decoded_thumbnail(path);
}

}  // namespace dupliscope
