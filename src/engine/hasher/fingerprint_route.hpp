#pragma once
// How a file's fingerprint is decoded, chosen by its extension alone: the embedded previews are
// searched in every file, and what follows when none decodes depends on the name. Every choice
// the fingerprint makes by name comes from this one value, and so does the key under which byte
// copies share a decode: two copies share one only when their names route them alike.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "engine/imaging/image.hpp"

namespace dupliscope {

enum class FingerprintRoute : uint8_t {
    // RAW: previews in a 512 KiB head, the first JPEG start included; never decoded whole.
    raw_preview,
    // Previews in a 128 KiB head, then the whole file with the decoder of that format.
    jpeg,
    png,
    gif,
    bmp,
    tiff,
    webp,
    // Previews, then the whole file through the HEIF decoder.
    heif,
    // Previews only: the extension names no decoder.
    preview_only,
};

FingerprintRoute fingerprint_route(const std::filesystem::path& path);

// The decoder of a whole-file decode on this route; nothing for the routes that use none of the
// image decoders (RAW, HEIF, previews only).
std::optional<ImageFormat> whole_file_format(FingerprintRoute route);

}  // namespace dupliscope
