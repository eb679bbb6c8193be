#include "engine/scanner/exif_summary.hpp"

#include <cstdint>
#include <span>

#include "engine/scanner/exif_block.hpp"
#include "engine/scanner/file_reader.hpp"
#include "engine/scanner/tiff_exif.hpp"

namespace dupliscope {

namespace {

// Enough for the container's first framing; the Exif block itself is then read at its size, which
// each container's reader bounds.
constexpr size_t kExifPrefixBytes = 4 * 1024;

std::optional<ExifSummary> summary_of(const std::optional<std::vector<uint8_t>>& block) {
    return block ? read_exif_block(*block) : std::nullopt;
}

}  // namespace

std::optional<ExifSummary> read_exif_summary(const std::string& path) {
    // The Exif block is taken straight from the container and only the directories and entries the
    // summary names are read from it: the XMP and IPTC packets, maker notes and thumbnails a block
    // may also carry are never looked at.
    FileReader file(path, kExifPrefixBytes);
    if (!file.ok()) return std::nullopt;
    switch (exif_container_of(file.prefix())) {
        case ExifContainer::jpeg:
            return summary_of(jpeg_exif_block(file));
        case ExifContainer::png:
            return summary_of(png_exif_block(file));
        case ExifContainer::webp:
            return summary_of(webp_exif_block(file));
        // A TIFF file (TIFF-based RAW files too) is itself the Exif structure: only the two
        // directories holding the tags are read, never the image data.
        case ExifContainer::tiff:
            return read_tiff_exif(file);
        // HEIF keeps its Exif block as an item of the file's meta box.
        case ExifContainer::bmff:
            return summary_of(heif_exif_block(file));
        case ExifContainer::none:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace dupliscope
