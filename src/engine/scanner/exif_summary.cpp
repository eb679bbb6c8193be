#include "engine/scanner/exif_summary.hpp"

#include <mutex>

// Exiv2 0.27 still hands images out as std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

namespace dupliscope {

namespace {

std::mutex xmp_toolkit_mutex;

void lock_xmp_toolkit(void* data, bool lock) {
    auto* mutex = static_cast<std::mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

// Once per process: HEIF reading on, Exiv2's own console messages off, and the XMP toolkit (which
// Exiv2 runs on any XMP packet it meets and which is not thread-safe) behind a lock.
void prepare_exiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::enableBMFF(true);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lock_xmp_toolkit, &xmp_toolkit_mutex);
    });
}

// The containers whose Exif data counts: JPEG, TIFF (the TIFF-based RAW files included) and
// PNG, WebP, HEIF. Exiv2 also reads other RAW layouts and camera movies; their tags are ignored.
bool is_exif_container(const Exiv2::Image& image) {
    switch (image.imageType()) {
        case Exiv2::ImageType::jpeg:
        case Exiv2::ImageType::tiff:
        case Exiv2::ImageType::cr2:
        case Exiv2::ImageType::png:
        case Exiv2::ImageType::webp:
            return true;
        case Exiv2::ImageType::bmff:
            return image.mimeType() != "image/x-canon-cr3";
        default:
            return false;
    }
}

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

}  // namespace

std::optional<ExifSummary> read_exif_summary(const std::string& path) {
    prepare_exiv2();
    try {
        auto image = Exiv2::ImageFactory::open(path, false);
        if (image.get() == nullptr || !is_exif_container(*image)) return std::nullopt;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        if (exif.empty()) return std::nullopt;
        ExifSummary s;
        s.date_time_original = text_of(exif, "Exif.Photo.DateTimeOriginal");
        s.date_time_digitized = text_of(exif, "Exif.Photo.DateTimeDigitized");
        s.date_time = text_of(exif, "Exif.Image.DateTime");
        s.image_width = number_of(exif, "Exif.Image.ImageWidth");
        s.image_length = number_of(exif, "Exif.Image.ImageLength");
        s.pixel_x_dimension = number_of(exif, "Exif.Photo.PixelXDimension");
        s.pixel_y_dimension = number_of(exif, "Exif.Photo.PixelYDimension");
        return s;
    } catch (...) {
        // Exiv2 reports unreadable files, unknown formats and damaged blocks by throwing.
        return std::nullopt;
    }
}

}  // namespace dupliscope

#pragma GCC diagnostic pop
