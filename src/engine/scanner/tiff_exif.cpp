#include "engine/scanner/tiff_exif.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/file_work_limit.hpp"
#include "engine/core/tiff_types.hpp"

namespace dupliscope {

namespace {

constexpr size_t kEntryBytes = 12;
// An entry declaring this many values or more is left out of an Exif block's directory, as if it
// were not there (no real tag comes near it).
constexpr uint32_t kMaxBlockEntryCount = 0x10000000;

enum TiffType : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kSignedLong = 9, kIfd = 13 };

// The rules that differ between a whole file and a block taken out of a container.
struct TiffRules {
    bool block = false;
};

// An Exif block in memory, read the way FileReader reads a file.
class BlockBytes {
  public:
    explicit BlockBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t size() const { return bytes_.size(); }
    std::optional<std::span<const uint8_t>> read(uint64_t offset, size_t length) const {
        if (offset > bytes_.size() || bytes_.size() - offset < length) return std::nullopt;
        return bytes_.subspan(static_cast<size_t>(offset), length);
    }

  private:
    std::span<const uint8_t> bytes_;
};

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::span<const uint8_t> value_field;  // the 4 bytes holding the value or its offset
};

template <class Source>
class TiffDirectories {
  public:
    TiffDirectories(Source& source, bool big_endian, TiffRules rules)
        : source_(source), big_endian_(big_endian), rules_(rules) {}

    uint16_t u16(const uint8_t* p) const {
        return big_endian_ ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    uint32_t u32(const uint8_t* p) const {
        return big_endian_ ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                           : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }

    // The raw entries of the directory at `offset` (copied: a file reader's span is reused). A
    // block's directory keeps the whole entries that fit before the block's end.
    std::optional<std::vector<uint8_t>> entries_at(uint64_t offset) {
        auto count = source_.read(offset, 2);
        if (!count) return std::nullopt;
        const size_t entries = u16(count->data());
        if (rules_.block && entries > kMaxExifBlockDirectoryEntries) return std::nullopt;
        size_t bytes = entries * kEntryBytes;
        if (rules_.block) bytes = std::min<uint64_t>(bytes, (source_.size() - offset - 2) / kEntryBytes * kEntryBytes);
        auto raw = source_.read(offset + 2, bytes);
        if (!raw) return std::nullopt;
        return std::vector<uint8_t>(raw->begin(), raw->end());
    }

    Entry entry_at(std::span<const uint8_t> entries, size_t at) const {
        const uint8_t* p = entries.data() + at;
        return Entry{u16(p), u16(p + 2), u32(p + 4), entries.subspan(at + 8, 4)};
    }

    // The first entry with `tag` in a directory's raw entries.
    std::optional<Entry> find(std::span<const uint8_t> entries, uint16_t tag) const {
        for (size_t at = 0; at + kEntryBytes <= entries.size(); at += kEntryBytes) {
            const auto e = entry_at(entries, at);
            if (e.tag != tag || (rules_.block && e.count >= kMaxBlockEntryCount)) continue;
            return e;
        }
        return std::nullopt;
    }

    // The first `wanted` value bytes of an entry, the whole value lying inside the source: inline
    // when the value fits in four bytes, else at its offset.
    std::optional<std::vector<uint8_t>> value_of(const Entry& e, uint64_t wanted) {
        const uint64_t bytes = uint64_t(tiff_type_size(e.type)) * e.count;
        if (bytes == 0) return std::nullopt;
        const uint64_t taken = std::min(bytes, wanted);
        if (bytes <= 4) return std::vector<uint8_t>(e.value_field.begin(), e.value_field.begin() + taken);
        const uint64_t offset = u32(e.value_field.data());
        if (offset > source_.size() || source_.size() - offset < bytes) return std::nullopt;
        if (rules_.block && offset == 0) return std::nullopt;  // a block's values never overlay its header
        auto value = source_.read(offset, static_cast<size_t>(taken));
        if (!value) return std::nullopt;
        return std::vector<uint8_t>(value->begin(), value->end());
    }

    // A file's text longer than the cap is skipped unread; of a block's, only the first bytes up to
    // the cap are taken, which is all a date could use.
    std::optional<ExifText> text(std::span<const uint8_t> entries, uint16_t tag) {
        auto e = find(entries, tag);
        if (!e || (!rules_.block && uint64_t(tiff_type_size(e->type)) * e->count > kMaxExifTextBytes)) return std::nullopt;
        auto value = value_of(*e, kMaxExifTextBytes);
        if (!value) return std::nullopt;
        ExifText out;
        out.is_ascii = e->type == kAscii;
        if (rules_.block && out.is_ascii) value->erase(std::ranges::find(*value, uint8_t{0}), value->end());
        out.text.assign(value->begin(), value->end());
        while (!out.text.empty() && out.text.back() == '\0') out.text.pop_back();
        return out;
    }

    std::optional<uint32_t> number(std::span<const uint8_t> entries, uint16_t tag) {
        auto e = find(entries, tag);
        if (!e || e->count == 0 || (e->type != kByte && e->type != kShort && e->type != kLong))
            return std::nullopt;
        auto value = value_of(*e, tiff_type_size(e->type));  // only the first value is used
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

    // Where the Exif sub-IFDs lie: a file's first pointer entry of IFD0 names the one read; in a
    // block, every pointer entry names one (its first, should it name several), in entry order.
    std::vector<uint32_t> exif_ifd_offsets(std::span<const uint8_t> ifd0) {
        std::vector<uint32_t> out;
        for (size_t at = 0; at + kEntryBytes <= ifd0.size(); at += kEntryBytes) {
            const auto e = entry_at(ifd0, at);
            if (e.tag != kTiffExifIfdTag || (rules_.block && e.count >= kMaxBlockEntryCount)) continue;
            if (e.count != 0 && (e.type == kLong || e.type == kSignedLong || e.type == kIfd)) {
                if (e.count == 1) {
                    out.push_back(u32(e.value_field.data()));
                } else if (auto first = value_of(e, 4)) {
                    out.push_back(u32(first->data()));
                }
            }
            if (!rules_.block) break;
        }
        return out;
    }

  private:
    Source& source_;
    bool big_endian_;
    TiffRules rules_;
};

// IFD0 and the Exif sub-IFD: two directories, each searched for a few tags, each value capped.
// The file's work limit is asked before each directory is read.
template <class Source>
std::optional<ExifSummary> read_summary(Source& source, TiffRules rules) {
    if (stop_file_work()) return std::nullopt;
    auto read_header = source.read(0, 8);
    if (!read_header) return std::nullopt;
    uint8_t h[8];
    std::copy(read_header->begin(), read_header->end(), h);
    const bool big_endian = h[0] == 'M' && h[1] == 'M';
    if (!big_endian && !(h[0] == 'I' && h[1] == 'I')) return std::nullopt;
    TiffDirectories<Source> tiff(source, big_endian, rules);
    if (tiff.u16(h + 2) != 42) return std::nullopt;
    const uint32_t ifd0_at = tiff.u32(h + 4);
    auto ifd0 = tiff.entries_at(ifd0_at);
    if (!ifd0 || ifd0->empty()) return std::nullopt;

    ExifSummary s;
    s.date_time = tiff.text(*ifd0, 0x0132);
    s.image_width = tiff.number(*ifd0, 0x0100);
    s.image_length = tiff.number(*ifd0, 0x0101);

    // Each tag is taken from the first of the Exif directories that holds an entry for it. A
    // directory is visited once, and a block's IFD0 has at most kMaxExifBlockDirectoryEntries
    // pointers, so this stays a bounded walk.
    struct Pending {
        bool original = true, digitized = true, x = true, y = true;
    } pending;
    std::vector<uint32_t> visited{ifd0_at};
    for (const uint32_t at : tiff.exif_ifd_offsets(*ifd0)) {
        if (stop_file_work()) return std::nullopt;
        if (rules.block && std::ranges::find(visited, at) != visited.end()) continue;
        visited.push_back(at);
        auto exif = tiff.entries_at(at);
        if (!exif) continue;
        const auto take_text = [&](bool& open, std::optional<ExifText>& field, uint16_t tag) {
            if (open && tiff.find(*exif, tag)) {
                open = false;
                field = tiff.text(*exif, tag);
            }
        };
        const auto take_number = [&](bool& open, std::optional<uint32_t>& field, uint16_t tag) {
            if (open && tiff.find(*exif, tag)) {
                open = false;
                field = tiff.number(*exif, tag);
            }
        };
        take_text(pending.original, s.date_time_original, 0x9003);
        take_text(pending.digitized, s.date_time_digitized, 0x9004);
        take_number(pending.x, s.pixel_x_dimension, 0xA002);
        take_number(pending.y, s.pixel_y_dimension, 0xA003);
    }
    return s;
}

}  // namespace

std::optional<ExifSummary> read_tiff_exif(FileReader& file) { return read_summary(file, TiffRules{.block = false}); }

std::optional<ExifSummary> read_exif_block(std::span<const uint8_t> block) {
    BlockBytes bytes(block);
    return read_summary(bytes, TiffRules{.block = true});
}

}  // namespace dupliscope
