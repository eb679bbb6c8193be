#include "engine/heic/exif_thumbnail_tags.hpp"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/core/file_work_limit.hpp"
#include "engine/core/tiff_types.hpp"

namespace dupliscope {

namespace {

constexpr uint16_t kJpegInterchangeFormat = 0x0201;
constexpr uint16_t kJpegInterchangeFormatLength = 0x0202;
constexpr uint16_t kGpsIfd = 0x8825;
constexpr uint16_t kInteroperabilityIfd = 0xA005;
constexpr size_t kEntryBytes = 12;
// Real directories hold a few dozen entries; a larger one is not read.
constexpr size_t kMaxDirectoryEntries = 256;
// An entry declaring this many values or more is left out, as if it were not there.
constexpr uint32_t kMaxEntryCount = 0x10000000;
// Of one sub-IFD entry, the directories after the first nine are not visited.
constexpr uint32_t kMaxSubIfdsPerEntry = 9;
// Real files chain a handful of image directories; past this many the walk ends.
constexpr size_t kMaxDirectories = 128;

// The image (TIFF-context) directories a thumbnail's offset may come from, as their entries name
// them: IFD0 and its sub-IFDs, IFD1 and its sub-IFDs, then IFD2 and IFD3 along the chain.
// The Exif, GPS and interoperability directories hold no such tag, but are visited in their turn
// too, so that a directory placed on one of them is not read a second time as an image directory.
enum class Directory { ifd0, sub_image, ifd1, sub_thumbnail, ifd2, ifd3, exif, gps, interoperability };

bool is_image_directory(Directory d) {
    return d != Directory::exif && d != Directory::gps && d != Directory::interoperability;
}

// Unknown types count as bytes, as BYTE, ASCII, SBYTE and UNDEFINED do.
size_t type_size(uint16_t type) {
    const size_t size = tiff_type_size(type);
    return size == 0 ? 1 : size;
}

// Walks the image directories of a TIFF block in memory in reading order (a directory's entries in
// order, a sub-IFD's entries where its pointer stands, then the next directory of the chain),
// reading only the two thumbnail tags. Each directory is visited once, and the walk asks the
// file's work limit between directories.
class ThumbnailTagWalk {
  public:
    explicit ThumbnailTagWalk(std::span<const uint8_t> tiff) : tiff_(tiff), big_endian_(tiff[0] == 'M') {}

    ExifThumbnailTags walk(uint32_t ifd0) {
        uint64_t at = ifd0;
        for (const Directory d : {Directory::ifd0, Directory::ifd1, Directory::ifd2, Directory::ifd3}) {
            const auto next = visit(at, d);
            if (!next || *next == 0) break;
            at = *next;
        }
        return tags_;
    }

    uint16_t u16(size_t at) const {
        const uint8_t* p = tiff_.data() + at;
        return big_endian_ ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    uint32_t u32(size_t at) const {
        const uint8_t* p = tiff_.data() + at;
        return big_endian_ ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                           : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }

  private:
    // Where the values of an entry lie: inline in its last four bytes, or at the offset those name
    // when the whole value lies inside the block past its header. Nothing for a value outside.
    std::optional<size_t> values_at(size_t entry, uint16_t type, uint32_t count) const {
        const uint64_t bytes = uint64_t(type_size(type)) * count;
        if (bytes <= 4) return entry + 8;
        const uint64_t offset = u32(entry + 8);
        if (offset == 0 || offset >= tiff_.size() || tiff_.size() - offset < bytes) return std::nullopt;
        return static_cast<size_t>(offset);
    }

    // The first value of an unsigned integer entry (BYTE, SHORT or LONG); nothing for another type
    // or an empty value.
    std::optional<uint32_t> first_unsigned(size_t entry) const {
        const uint16_t type = u16(entry + 2);
        const uint32_t count = u32(entry + 4);
        if (count == 0 || (type != 1 && type != 3 && type != 4)) return std::nullopt;
        const auto at = values_at(entry, type, count);
        if (!at) return std::nullopt;
        return type == 1 ? tiff_[*at] : type == 3 ? u16(*at) : u32(*at);
    }

    // Reads the directory at `at`, its sub-IFDs where their pointers stand; the offset of the next
    // directory of the chain, when this one has a place there.
    std::optional<uint32_t> visit(uint64_t at, Directory d) {
        if (stop_file_work() || visited_.size() >= kMaxDirectories) return std::nullopt;
        if (at >= tiff_.size() || tiff_.size() - at < 2) return std::nullopt;
        if (std::ranges::find(visited_, at) != visited_.end()) return std::nullopt;
        visited_.push_back(at);
        const size_t entries = u16(static_cast<size_t>(at));
        if (entries > kMaxDirectoryEntries) return std::nullopt;
        const size_t first = static_cast<size_t>(at) + 2;
        for (size_t i = 0; i < entries; ++i) {
            const size_t entry = first + kEntryBytes * i;
            if (entry > tiff_.size() || tiff_.size() - entry < kEntryBytes) return std::nullopt;  // cut short
            const uint16_t tag = u16(entry);
            const uint16_t type = u16(entry + 2);
            const uint32_t count = u32(entry + 4);
            if (count >= kMaxEntryCount) continue;
            if (!is_image_directory(d)) {
                if (tag == kInteroperabilityIfd && d == Directory::exif) visit_sub_ifds(entry, type, count, Directory::interoperability);
                continue;
            }
            if (tag == kJpegInterchangeFormat) {
                tags_.offset = first_unsigned(entry);  // the last one in reading order wins
            } else if (tag == kJpegInterchangeFormatLength && d == Directory::ifd1 && !length_seen_) {
                tags_.length = first_unsigned(entry);
                length_seen_ = true;
            } else if (tag == kTiffSubIfdsTag && (d == Directory::ifd0 || d == Directory::ifd1)) {
                visit_sub_ifds(entry, type, count, d == Directory::ifd0 ? Directory::sub_image : Directory::sub_thumbnail);
            } else if (tag == kTiffExifIfdTag && d == Directory::ifd0) {
                visit_sub_ifds(entry, type, count, Directory::exif);
            } else if (tag == kGpsIfd && d == Directory::ifd0) {
                visit_sub_ifds(entry, type, count, Directory::gps);
            }
        }
        const size_t next = first + kEntryBytes * entries;
        if (d != Directory::ifd0 && d != Directory::ifd1 && d != Directory::ifd2) return std::nullopt;
        if (next > tiff_.size() || tiff_.size() - next < 4) return std::nullopt;
        return u32(next);
    }

    void visit_sub_ifds(size_t entry, uint16_t type, uint32_t count, Directory d) {
        if (count == 0 || (type != 4 && type != 9 && type != 13)) return;
        const auto at = values_at(entry, type, count);
        if (!at) return;
        // The first nine directories are visited (one under IFD1); a pointer outside the block ends
        // the list.
        const uint32_t most = d == Directory::sub_thumbnail ? 1 : kMaxSubIfdsPerEntry;
        for (uint32_t i = 0; i < count && i < most; ++i) {
            const uint32_t offset = u32(*at + 4 * size_t{i});
            if (offset > tiff_.size()) return;
            (void)visit(offset, d);
        }
    }

    std::span<const uint8_t> tiff_;
    bool big_endian_;
    ExifThumbnailTags tags_;
    bool length_seen_ = false;
    std::vector<uint64_t> visited_;
};

// Exiv2's names of the IFDs that hold image (TIFF) tags, as opposed to the Exif, GPS,
// interoperability and maker-note IFDs.
bool is_tiff_context(std::string_view group) {
    static constexpr std::array<std::string_view, 5> kFixed = {"Image", "Thumbnail", "Image2", "Image3",
                                                               "SubThumb1"};
    for (auto name : kFixed)
        if (group == name) return true;
    return group.starts_with("SubImage") || group == "PanasonicRaw";
}

std::optional<uint32_t> first_unsigned_of(const Exiv2::Exifdatum& datum) {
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

// The same two tags from what Exiv2 read of a container, by the same rules as the walk above.
ExifThumbnailTags collect(const Exiv2::ExifData& data) {
    ExifThumbnailTags tags;
    bool length_seen = false;
    for (const auto& datum : data) {
        const uint16_t tag = datum.tag();
        if (tag != kJpegInterchangeFormat && tag != kJpegInterchangeFormatLength) continue;
        const std::string group = datum.groupName();
        if (tag == kJpegInterchangeFormat && is_tiff_context(group)) {
            tags.offset = first_unsigned_of(datum);
        } else if (tag == kJpegInterchangeFormatLength && group == "Thumbnail" && !length_seen) {
            tags.length = first_unsigned_of(datum);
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
    if (tiff.empty()) return ExifThumbnailTags{};
    const bool little = tiff.size() >= 8 && tiff[0] == 'I' && tiff[1] == 'I';
    const bool big = tiff.size() >= 8 && tiff[0] == 'M' && tiff[1] == 'M';
    if (!little && !big) return std::unexpected(std::string("not a TIFF header"));
    ThumbnailTagWalk walk(tiff);
    if (walk.u16(2) != 42) return std::unexpected(std::string("not a TIFF header"));
    const uint32_t ifd0 = walk.u32(4);
    if (ifd0 >= tiff.size()) return std::unexpected(std::string("IFD0 lies past the end of the block"));
    return walk.walk(ifd0);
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
