#include "engine/heic/exif_thumbnail_tags.hpp"

#include <exiv2/exiv2.hpp>

#include <array>
#include <climits>
#include <memory>
#include <mutex>
#include <string_view>

namespace dupliscope {

namespace {

constexpr uint16_t kJpegInterchangeFormat = 0x0201;
constexpr uint16_t kJpegInterchangeFormatLength = 0x0202;

// Exiv2's names of the IFDs that hold image (TIFF) tags, as opposed to the Exif, GPS,
// interoperability and maker-note IFDs.
bool is_tiff_context(std::string_view group) {
    static constexpr std::array<std::string_view, 5> kFixed = {"Image", "Thumbnail", "Image2", "Image3",
                                                               "SubThumb1"};
    for (auto name : kFixed)
        if (group == name) return true;
    return group.starts_with("SubImage") || group == "PanasonicRaw";
}

std::optional<uint32_t> first_unsigned(const Exiv2::Exifdatum& datum) {
    switch (datum.typeId()) {
        case Exiv2::unsignedByte:
        case Exiv2::unsignedShort:
        case Exiv2::unsignedLong:
            break;
        default:
            return std::nullopt;
    }
    if (datum.count() == 0) return std::nullopt;
    const long value = datum.toLong(0);
    if (value < 0 || static_cast<unsigned long>(value) > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

ExifThumbnailTags collect(const Exiv2::ExifData& data) {
    ExifThumbnailTags tags;
    bool length_seen = false;
    for (const auto& datum : data) {
        const uint16_t tag = datum.tag();
        if (tag != kJpegInterchangeFormat && tag != kJpegInterchangeFormatLength) continue;
        const std::string group = datum.groupName();
        if (tag == kJpegInterchangeFormat && is_tiff_context(group)) {
            tags.offset = first_unsigned(datum);  // the last one in reading order wins
        } else if (tag == kJpegInterchangeFormatLength && group == "Thumbnail" && !length_seen) {
            tags.length = first_unsigned(datum);
            length_seen = true;
        }
    }
    return tags;
}

}  // namespace

void prepare_exiv2() {
    static std::once_flag once;
    static std::mutex xmp_toolkit;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // Exiv2 hands every XMP packet it meets to the XMP toolkit, which is not thread-safe; the
        // first initialisation in the process sets the lock that guards it.
        Exiv2::XmpParser::initialize(
            [](void* data, bool lock) {
                auto* mutex = static_cast<std::mutex*>(data);
                if (lock)
                    mutex->lock();
                else
                    mutex->unlock();
            },
            &xmp_toolkit);
#ifdef EXV_ENABLE_BMFF
        Exiv2::enableBMFF(true);
#endif
    });
}

std::expected<ExifThumbnailTags, std::string> read_tiff_thumbnail_tags(std::span<const uint8_t> tiff) {
    prepare_exiv2();
    if (tiff.size() > UINT32_MAX) return std::unexpected(std::string("TIFF block too large"));
    try {
        Exiv2::ExifData exif;
        Exiv2::IptcData iptc;
        Exiv2::XmpData xmp;
        Exiv2::TiffParser::decode(exif, iptc, xmp, tiff.data(), static_cast<uint32_t>(tiff.size()));
        return collect(exif);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<ExifThumbnailTags, std::string> read_container_thumbnail_tags(std::span<const uint8_t> bytes) {
    prepare_exiv2();
    if (bytes.size() > LONG_MAX) return std::unexpected(std::string("buffer too large"));
    std::unique_ptr<Exiv2::Image> image;
    try {
        image.reset(Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size())).release());
        if (!image.get()) return std::unexpected(std::string("unknown image format"));
        image->readMetadata();
        return collect(image->exifData());
    } catch (const std::exception& e) {
        // The bytes are often only a file's head: later metadata segments may run past its end
        // after the Exif block was already read. What was read counts.
        if (image.get() && !image->exifData().empty()) return collect(image->exifData());
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace dupliscope
