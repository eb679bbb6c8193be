/*
 * Turns a file name into its fingerprint route, and a route back into the image format whose
 * decoder reads the whole file.
 */
#include "engine/hasher/fingerprint_route.hpp"

#include "engine/hasher/file_kinds.hpp"

namespace dupliscope {

FingerprintRoute fingerprint_route(const std::filesystem::path& path) {
    // The order decides: a name the RAW test accepts, such as "a.dng", returns here and is never
    // looked up as HEIF or as a plain image format.
    if (is_raw_camera_file(path)) return FingerprintRoute::raw_preview;
    if (is_heic_file(path)) return FingerprintRoute::heif;
    const auto format = format_from_extension(path);
    if (!format) return FingerprintRoute::preview_only;
    switch (*format) {
        case ImageFormat::jpeg:
            return FingerprintRoute::jpeg;
        case ImageFormat::png:
            return FingerprintRoute::png;
        case ImageFormat::gif:
            return FingerprintRoute::gif;
        case ImageFormat::bmp:
            return FingerprintRoute::bmp;
        case ImageFormat::tiff:
            return FingerprintRoute::tiff;
        case ImageFormat::webp:
            return FingerprintRoute::webp;
    }
    return FingerprintRoute::preview_only;
}

// The inverse of the switch above for its six formats. compute_perceptual_hash reads an empty
// result as no header size to look up and no whole-file image decode to try.
std::optional<ImageFormat> whole_file_format(FingerprintRoute route) {
    switch (route) {
        case FingerprintRoute::jpeg:
            return ImageFormat::jpeg;
        case FingerprintRoute::png:
            return ImageFormat::png;
        case FingerprintRoute::gif:
            return ImageFormat::gif;
        case FingerprintRoute::bmp:
            return ImageFormat::bmp;
        case FingerprintRoute::tiff:
            return ImageFormat::tiff;
        case FingerprintRoute::webp:
            return ImageFormat::webp;
        // Listed by name without a default, so a compiler's switch warning can point out a newly
        // added route.
        case FingerprintRoute::raw_preview:
        case FingerprintRoute::heif:
        case FingerprintRoute::preview_only:
            break;
    }
    return std::nullopt;
}

}  // namespace dupliscope
