#include "engine/scanner/exif_summary.hpp"

#include <cstdint>
#include <span>

#include "engine/heic/exif_thumbnail_tags.hpp"
#include "engine/scanner/exif_block.hpp"
#include "engine/scanner/file_reader.hpp"
#include "engine/scanner/tiff_exif.hpp"

// Exiv2 0.27 still hands images out as std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace dupliscope {

namespace {

// Enough for the container's first framing; the Exif block itself is then read at its size, which
// each container's reader bounds.
constexpr size_t kExifPrefixBytes = 4 * 1024;

const Exiv2::Exifdatum* find_tag(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? nullptr : &*it;
}

std::optional<ExifText> text_of(const Exiv2::ExifData& exif, const char* key) {
    const auto* tag = find_tag(exif, key);
    if (tag == nullptr) return std::nullopt;
    ExifText out;
    out.is_ascii = tag->typeId() == Exiv2::asciiString;
    out.text = tag->toString();
    while (!out.text.empty() && out.text.back() == '\0') out.text.pop_back();
    return out;
}

std::optional<uint32_t> number_of(const Exiv2::ExifData& exif, const char* key) {
    const auto* tag = find_tag(exif, key);
    if (tag == nullptr || tag->count() == 0) return std::nullopt;
    switch (tag->typeId()) {
        case Exiv2::unsignedByte:
        case Exiv2::unsignedShort:
        case Exiv2::unsignedLong:
            return static_cast<uint32_t>(tag->toLong(0));
        default:
            return std::nullopt;
    }
}

ExifSummary summarize(const Exiv2::ExifData& exif) {
    ExifSummary s;
    s.date_time_original = text_of(exif, "Exif.Photo.DateTimeOriginal");
    s.date_time_digitized = text_of(exif, "Exif.Photo.DateTimeDigitized");
    s.date_time = text_of(exif, "Exif.Image.DateTime");
    s.image_width = number_of(exif, "Exif.Image.ImageWidth");
    s.image_length = number_of(exif, "Exif.Image.ImageLength");
    s.pixel_x_dimension = number_of(exif, "Exif.Photo.PixelXDimension");
    s.pixel_y_dimension = number_of(exif, "Exif.Photo.PixelYDimension");
    return s;
}

std::optional<ExifSummary> decode_block(std::span<uint8_t> block) {
    if (block.empty() || block.size() > UINT32_MAX) return std::nullopt;
    hide_camera_make(block);
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, block.data(), static_cast<uint32_t>(block.size()));
    if (exif.empty()) return std::nullopt;
    return summarize(exif);
}

}  // namespace

std::optional<ExifSummary> read_exif_summary(const std::string& path) {
    prepare_exiv2();  // shared with the HEIF reader: one setup of Exiv2 per process
    try {
        // The Exif block is taken straight from the container and handed to Exiv2's Exif decoder:
        // opening the whole image through Exiv2 would also parse XMP and IPTC blocks, which a scan
        // never uses and which cost more than the Exif block itself.
        FileReader file(path, kExifPrefixBytes);
        if (!file.ok()) return std::nullopt;
        switch (exif_container_of(file.prefix())) {
            case ExifContainer::jpeg: {
                auto block = jpeg_exif_block(file);
                return block ? decode_block(*block) : std::nullopt;
            }
            case ExifContainer::png: {
                auto block = png_exif_block(file);
                return block ? decode_block(*block) : std::nullopt;
            }
            case ExifContainer::webp: {
                auto block = webp_exif_block(file);
                return block ? decode_block(*block) : std::nullopt;
            }
            // A TIFF file (TIFF-based RAW files too) is itself the Exif structure: only the two
            // directories holding the tags are read, never the image data.
            case ExifContainer::tiff:
                return read_tiff_exif(file);
            // HEIF keeps its Exif block as an item of the file's meta box.
            case ExifContainer::bmff: {
                auto block = heif_exif_block(file);
                return block ? decode_block(*block) : std::nullopt;
            }
            case ExifContainer::none:
                return std::nullopt;
        }
        return std::nullopt;
    } catch (...) {
        // Exiv2 reports damaged blocks by throwing.
        return std::nullopt;
    }
}

}  // namespace dupliscope

#pragma GCC diagnostic pop
