/*
 * Finds the JPEG thumbnail of a HEIF file by narrowing a ByteSource in steps. The top-level box
 * headers lead to the meta box, which is loaded whole; its iinf child gives the id of the Exif
 * item, and its iloc child turns that id into a file extent. That extent is loaded in turn, and
 * the tags of the TIFF block inside it say which bytes to copy out. The steps share no state and
 * hand on offsets: those of child boxes count from the start of the meta bytes, those of the item
 * from the start of the file.
 */
#include "engine/heic/heic_exif_thumbnail.hpp"

#include <array>
#include <cstring>
#include <limits>

#include "engine/heic/exif_thumbnail_tags.hpp"

namespace dupliscope {

namespace {

using Bytes = std::span<const uint8_t>;

// Like be32 and be64, does no bounds check: the caller must have made sure that the whole field
// lies inside the span.
uint16_t be16(Bytes b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

uint32_t be32(Bytes b, size_t at) {
    // Each byte is widened before its shift, since a uint8_t promotes to signed int and a top byte
    // of 0x80 or more would reach the sign bit.
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | static_cast<uint32_t>(b[at + 3]);
}

uint64_t be64(Bytes b, size_t at) { return static_cast<uint64_t>(be32(b, at)) << 32 | be32(b, at + 4); }

// The array of 5 is a four-letter literal with its terminator; four bytes are compared, and they
// must lie inside the span.
bool type_is(Bytes b, size_t at, const char (&type)[5]) { return std::memcmp(b.data() + at, type, 4) == 0; }

// Sticks at the largest value instead of wrapping, so a huge offset from the file still compares
// as past the end rather than as a small valid one.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}


// A field of 4 or 8 bytes that lies wholly inside the box; any other width reads as 0.
uint64_t read_sized(Bytes box, size_t at, unsigned width) {
    // Testing `at` first keeps the subtraction from wrapping below zero.
    if (at > box.size() || box.size() - at < width) return 0;
    if (width == 4) return be32(box, at);
    if (width == 8) return be64(box, at);
    return 0;
}

struct MetaBox {
    uint64_t offset;
    uint64_t size;
    // Bytes taken by the box header itself: 8, or 16 when the size is stored in 64 bits.
    unsigned header;
};

// The first top-level "meta" box, reading only box headers.
std::optional<MetaBox> find_meta_box(ByteSource& source) {
    const uint64_t file_size = source.size();
    if (file_size < 8) return std::nullopt;
    uint64_t pos = 0;
    for (size_t boxes = 0; boxes < kMaxTopLevelBoxes; ++boxes) {
        std::array<uint8_t, 16> header{};
        // Asks for the first 8 bytes alone, because a small last box may have no 16 bytes left to
        // read.
        if (!source.read_exact(pos, std::span(header).first(8))) return std::nullopt;
        const uint32_t size32 = be32(header, 0);
        uint64_t size = size32;
        unsigned header_size = 8;
        // Size 0 means that the box runs to the end of the file.
        if (size32 == 0) {
            size = file_size - pos;
        } else if (size32 == 1) {
            if (!source.read_exact(pos + 8, std::span(header).subspan(8, 8))) return std::nullopt;
            // The 64-bit size counts its own 16-byte header, so anything smaller is malformed.
            size = be64(header, 8);
            if (size < 16) return std::nullopt;
            header_size = 16;
        } else if (size32 < 8) {
            return std::nullopt;
        }
        // Returned before its size is compared with the file: read_meta_box caps the size, and its
        // exact read fails if the box runs past the end.
        if (type_is(header, 4, "meta")) return MetaBox{pos, size, header_size};
        if (size > std::numeric_limits<uint64_t>::max() - pos) return std::nullopt;
        const uint64_t next = pos + size;
        // Stops unless another 8-byte header fits: in a 100-byte file, a box ending at 93 leaves 7
        // bytes and ends the search.
        if (next > file_size || file_size - next < 8) return std::nullopt;
        pos = next;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ChildBox> find_child_box(std::span<const uint8_t> parent, size_t first_child, const char (&type)[5]) {
    size_t pos = first_child;
    while (pos <= parent.size() && parent.size() - pos >= 8) {
        const uint32_t size = be32(parent, pos);
        // A size of at least 8 moves `pos` forward on each turn, so the loop ends; the upper bound
        // keeps `pos` inside the parent.
        if (size < 8 || size > parent.size() - pos) return std::nullopt;
        if (type_is(parent, pos + 4, type)) return ChildBox{pos, size};
        pos += size;
    }
    return std::nullopt;
}

std::expected<std::optional<MetaBoxBytes>, std::string> read_meta_box(ByteSource& source) {
    const auto meta_box = find_meta_box(source);
    if (!meta_box) return std::nullopt;
    if (meta_box->size > kMaxMetaBoxSize) return std::unexpected(std::string("meta box too large"));
    // The 4 extra bytes are the version and flags, so children begin at 12 after a short header
    // and at 20 after a long one.
    MetaBoxBytes meta{std::vector<uint8_t>(meta_box->size), meta_box->header + 4u};
    if (auto read = source.read_exact(meta_box->offset, meta.bytes); !read)
        return std::unexpected(std::move(read.error()));
    // A meta box of 8 bytes, for instance, passes the header walk but has no room for its version
    // and flags.
    if (meta.bytes.size() < meta.first_child) return std::unexpected(std::string("meta box too small"));
    return meta;
}

std::optional<uint32_t> find_exif_item_id(std::span<const uint8_t> meta, size_t first_child) {
    const auto iinf_box = find_child_box(meta, first_child, "iinf");
    if (!iinf_box) return std::nullopt;
    const Bytes iinf = meta.subspan(iinf_box->offset, iinf_box->size);
    if (iinf.size() < 9) return std::nullopt;
    uint32_t count;
    size_t pos;
    // Version 0 has a 16-bit entry count, so entries begin at 14; later versions have a 32-bit
    // count and begin at 16.
    if (iinf[8] == 0) {
        if (iinf.size() < 14) return std::nullopt;
        count = be16(iinf, 12);
        pos = 14;
    } else {
        if (iinf.size() < 16) return std::nullopt;
        count = be32(iinf, 12);
        pos = 16;
    }
    // The declared count may be far too large: a turn either uses up at least 8 bytes of the box
    // or returns.
    for (uint32_t i = 0; i < count; ++i) {
        if (pos > iinf.size() || iinf.size() - pos < 8) return std::nullopt;
        const uint32_t size = be32(iinf, pos);
        if (size < 8 || size > iinf.size() - pos) return std::nullopt;
        const Bytes entry = iinf.subspan(pos, size);
        // Advanced before the entry is examined, so `continue` can skip one that is short or of
        // another type.
        pos += size;
        // Version 2 needs 20 bytes: 8 of header, 4 of version and flags, 2 of id, 2 of protection
        // index and 4 of item type. The id of version 3 is 2 bytes longer, which moves the type to
        // 18 and the minimum to 22.
        if (entry.size() < 20 || !type_is(entry, 4, "infe")) continue;
        const uint8_t version = entry[8];
        if (version == 2) {
            if (type_is(entry, 16, "Exif")) return be16(entry, 12);
        } else if (version == 3) {
            if (entry.size() >= 22 && type_is(entry, 18, "Exif")) return be32(entry, 12);
        }
    }
    return std::nullopt;
}

std::expected<ItemExtent, std::string> find_item_extent(std::span<const uint8_t> meta, size_t first_child,
                                                        uint32_t item_id) {
    const auto iloc_box = find_child_box(meta, first_child, "iloc");
    if (!iloc_box) return std::unexpected(std::string("iloc not found in meta"));
    const Bytes iloc = meta.subspan(iloc_box->offset, iloc_box->size);
    if (iloc.size() <= 15) return std::unexpected(std::string("iloc too small"));
    // Versions above 2 are read with the layout of version 2.
    const unsigned version = iloc[8] >= 2 ? 2 : iloc[8];
    if (version == 2 && iloc.size() < 18) return std::unexpected(std::string("iloc v2 too small"));

    // Four 4-bit field widths in bytes: 0x4400 means 4-byte offsets, 4-byte lengths, no base
    // offset and no extent index.
    const uint16_t sizes = be16(iloc, 12);
    const unsigned offset_size = sizes >> 12;
    const unsigned length_size = (sizes >> 8) & 0xF;
    const unsigned base_offset_size = (sizes >> 4) & 0xF;
    const unsigned index_size = version == 0 ? 0 : sizes & 0xF;
    const unsigned id_size = version == 2 ? 4 : 2;
    const unsigned method_size = version == 0 ? 0 : 2;

    uint32_t count;
    size_t pos;
    if (version == 2) {
        count = be32(iloc, 14);
        pos = 18;
    } else {
        count = be16(iloc, 14);
        pos = 16;
    }
    // The part of an entry before its extents: 6 bytes in version 0 without a base offset, 14 in
    // version 2 with a 4-byte one. Checking it once covers the reads up to the extent count.
    const size_t fixed = id_size + method_size + 2 + base_offset_size + 2;
    for (uint32_t i = 0; i < count; ++i) {
        if (pos > iloc.size() || iloc.size() - pos < fixed) break;
        size_t at = pos;
        const uint32_t id = id_size == 4 ? be32(iloc, at) : be16(iloc, at);
        at += id_size;
        unsigned method = 0;
        if (method_size != 0) {
            method = be16(iloc, at) & 0xF;
            at += method_size;
        }
        at += 2;  // data reference index
        const uint64_t base_offset = read_sized(iloc, at, base_offset_size);
        at += base_offset_size;
        const uint16_t extent_count = be16(iloc, at);
        at += 2;
        // A construction method other than 0 does not count from the start of the file, so such an
        // entry is passed over even when its id matches. With 0x4400 in version 0, three extents
        // skip 24 bytes; a skip past the box is caught at the top of the next turn.
        if (id != item_id || method != 0) {
            pos = at + static_cast<size_t>(extent_count) * (index_size + offset_size + length_size);
            continue;
        }
        if (extent_count == 0) return std::unexpected(std::string("Exif item: no extents"));
        at += index_size;
        const uint64_t extent_offset = read_sized(iloc, at, offset_size);
        at += offset_size;
        // A length cut off by the end of the box reads as 0, which read_heic_exif_thumbnail
        // refuses.
        const uint64_t extent_length = read_sized(iloc, at, length_size);
        return ItemExtent{saturating_add(base_offset, extent_offset), extent_length};
    }
    return std::unexpected("item " + std::to_string(item_id) + " not in iloc");
}

std::expected<std::vector<uint8_t>, std::string> read_heic_exif_thumbnail(const std::filesystem::path& path) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return std::unexpected(std::move(file.error()));
    return read_heic_exif_thumbnail(*file);
}

std::expected<ItemExtent, std::string> find_exif_item(ByteSource& source) {
    auto meta = read_meta_box(source);
    if (!meta) return std::unexpected(std::move(meta.error()));
    // The outer result holds read errors, the inner optional a file without a meta box; both
    // become error texts here.
    if (!*meta) return std::unexpected(std::string("No meta box"));
    const auto& [bytes, first_child] = **meta;

    const auto item_id = find_exif_item_id(bytes, first_child);
    if (!item_id) return std::unexpected(std::string("Exif item not in iinf"));
    const auto extent = find_item_extent(bytes, first_child, *item_id);
    if (!extent) return std::unexpected(extent.error());
    return *extent;
}

std::expected<std::vector<uint8_t>, std::string> read_heic_exif_thumbnail(ByteSource& source) {
    const auto extent = find_exif_item(source);
    if (!extent) return std::unexpected(extent.error());

    // Checked before the vector is sized, so the file cannot ask for an allocation above
    // kMaxExifItemSize.
    if (extent->length == 0 || extent->length > kMaxExifItemSize)
        return std::unexpected(std::string("Exif item length invalid"));
    if (saturating_add(extent->offset, extent->length) > source.size())
        return std::unexpected(std::string("Exif item beyond EOF"));
    std::vector<uint8_t> item(extent->length);
    if (auto read = source.read_exact(extent->offset, item); !read) return std::unexpected(std::move(read.error()));
    if (item.size() <= 7) return std::unexpected(std::string("Exif item too small"));

    // The item opens with a 4-byte distance from the end of that field to the TIFF header: a value
    // of 6 puts the header at 10. The sum is 64-bit, so 0xFFFFFFFF cannot wrap to a small start.
    const uint64_t tiff_start = 4 + static_cast<uint64_t>(be32(item, 0));
    if (tiff_start >= item.size()) return std::unexpected(std::string("TIFF offset past end of Exif item"));
    // The thumbnail offset in the tags counts from the TIFF header, so the span must begin there.
    const Bytes tiff = Bytes(item).subspan(tiff_start);

    const auto tags = read_tiff_thumbnail_tags(tiff);
    if (!tags) return std::unexpected("TIFF parse: " + tags.error());
    if (!tags->offset || !tags->length || *tags->length == 0 || *tags->length > kMaxHeicThumbnailSize)
        return std::unexpected(std::string("No JPEG thumbnail in HEIC EXIF IFD1"));
    // Widened to 64 bits so that the sum of two 32-bit values cannot wrap in the check below.
    const uint64_t offset = *tags->offset;
    const uint64_t length = *tags->length;
    if (offset + length > tiff.size()) return std::unexpected(std::string("Thumbnail extends beyond Exif block"));

    const Bytes thumbnail = tiff.subspan(offset, length);
    if (thumbnail.size() < 2 || thumbnail[0] != 0xFF || thumbnail[1] != 0xD8)
        return std::unexpected(std::string("Thumbnail is not a JPEG"));
    // Copied because `item`, which the span points into, is destroyed on return.
    return std::vector<uint8_t>(thumbnail.begin(), thumbnail.end());
}

}  // namespace dupliscope
