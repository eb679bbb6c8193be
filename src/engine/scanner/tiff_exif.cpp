#include "engine/scanner/tiff_exif.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dupliscope {

namespace {

constexpr size_t kEntryBytes = 12;
// A text value declared longer than this is skipped unread: a date is 20 bytes.
constexpr uint64_t kMaxTextValueBytes = 64 * 1024;

enum TiffType : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kSignedLong = 9, kIfd = 13 };

size_t type_size(uint16_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 0;  // unknown types are skipped
    }
}

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::span<const uint8_t> value_field;  // the 4 bytes holding the value or its offset
};

class TiffDirectories {
  public:
    TiffDirectories(FileReader& file, bool big_endian) : file_(file), big_endian_(big_endian) {}

    uint16_t u16(const uint8_t* p) const {
        return big_endian_ ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    uint32_t u32(const uint8_t* p) const {
        return big_endian_ ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                           : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }

    // The raw entries of the directory at `offset` (copied: the reader's span is reused).
    std::optional<std::vector<uint8_t>> entries_at(uint64_t offset) {
        auto count = file_.read(offset, 2);
        if (!count) return std::nullopt;
        const size_t bytes = size_t(u16(count->data())) * kEntryBytes;
        auto entries = file_.read(offset + 2, bytes);
        if (!entries) return std::nullopt;
        return std::vector<uint8_t>(entries->begin(), entries->end());
    }

    // The first entry with `tag` in a directory's raw entries.
    std::optional<Entry> find(std::span<const uint8_t> entries, uint16_t tag) const {
        for (size_t at = 0; at + kEntryBytes <= entries.size(); at += kEntryBytes) {
            const uint8_t* p = entries.data() + at;
            if (u16(p) != tag) continue;
            return Entry{tag, u16(p + 2), u32(p + 4), entries.subspan(at + 8, 4)};
        }
        return std::nullopt;
    }

    // The first `wanted` value bytes of an entry, the whole value lying inside the file: inline
    // when the value fits in four bytes, else at its offset.
    std::optional<std::vector<uint8_t>> value_of(const Entry& e, uint64_t wanted) {
        const uint64_t bytes = uint64_t(type_size(e.type)) * e.count;
        if (bytes == 0) return std::nullopt;
        if (bytes <= 4) return std::vector<uint8_t>(e.value_field.begin(), e.value_field.begin() + bytes);
        const uint64_t offset = u32(e.value_field.data());
        if (offset > file_.size() || file_.size() - offset < bytes) return std::nullopt;
        auto value = file_.read(offset, static_cast<size_t>(std::min(bytes, wanted)));
        if (!value) return std::nullopt;
        return std::vector<uint8_t>(value->begin(), value->end());
    }

    std::optional<ExifText> text(std::span<const uint8_t> entries, uint16_t tag) {
        auto e = find(entries, tag);
        if (!e || uint64_t(type_size(e->type)) * e->count > kMaxTextValueBytes) return std::nullopt;
        auto value = value_of(*e, kMaxTextValueBytes);
        if (!value) return std::nullopt;
        ExifText out;
        out.is_ascii = e->type == kAscii;
        out.text.assign(value->begin(), value->end());
        while (!out.text.empty() && out.text.back() == '\0') out.text.pop_back();
        return out;
    }

    std::optional<uint32_t> number(std::span<const uint8_t> entries, uint16_t tag) {
        auto e = find(entries, tag);
        if (!e || e->count == 0 || (e->type != kByte && e->type != kShort && e->type != kLong))
            return std::nullopt;
        auto value = value_of(*e, type_size(e->type));  // only the first value is used
        if (!value) return std::nullopt;
        switch (e->type) {
            case kByte:
                return (*value)[0];
            case kShort:
                return u16(value->data());
            default:
                return u32(value->data());
        }
    }

    // Where the Exif sub-IFD lies, as IFD0's pointer names it.
    std::optional<uint32_t> exif_ifd_offset(std::span<const uint8_t> ifd0) const {
        auto e = find(ifd0, 0x8769);
        if (!e || e->count == 0 || (e->type != kLong && e->type != kSignedLong && e->type != kIfd))
            return std::nullopt;
        return u32(e->value_field.data());
    }

  private:
    FileReader& file_;
    bool big_endian_;
};

}  // namespace

std::optional<ExifSummary> read_tiff_exif(FileReader& file) {
    auto read_header = file.read(0, 8);
    if (!read_header) return std::nullopt;
    uint8_t h[8];
    std::copy(read_header->begin(), read_header->end(), h);
    const bool big_endian = h[0] == 'M' && h[1] == 'M';
    if (!big_endian && !(h[0] == 'I' && h[1] == 'I')) return std::nullopt;
    TiffDirectories tiff(file, big_endian);
    if (tiff.u16(h + 2) != 42) return std::nullopt;
    auto ifd0 = tiff.entries_at(tiff.u32(h + 4));
    if (!ifd0 || ifd0->empty()) return std::nullopt;

    ExifSummary s;
    s.date_time = tiff.text(*ifd0, 0x0132);
    s.image_width = tiff.number(*ifd0, 0x0100);
    s.image_length = tiff.number(*ifd0, 0x0101);
    if (auto at = tiff.exif_ifd_offset(*ifd0)) {
        if (auto exif = tiff.entries_at(*at)) {
            s.date_time_original = tiff.text(*exif, 0x9003);
            s.date_time_digitized = tiff.text(*exif, 0x9004);
            s.pixel_x_dimension = tiff.number(*exif, 0xA002);
            s.pixel_y_dimension = tiff.number(*exif, 0xA003);
        }
    }
    return s;
}

}  // namespace dupliscope
