#pragma once
// Builds HEIF box structures and little-endian TIFF blocks byte by byte, so tests can place every
// field where they need it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dupliscope::testing {

using ByteVec = std::vector<uint8_t>;

inline void put_be(ByteVec& out, uint64_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void put_le(ByteVec& out, uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void put_text(ByteVec& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
inline void put_bytes(ByteVec& out, std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

inline ByteVec box(std::string_view type, std::span<const uint8_t> payload) {
    ByteVec out;
    put_be(out, 8 + payload.size(), 4);
    put_text(out, type);
    put_bytes(out, payload);
    return out;
}

inline ByteVec full_box(std::string_view type, uint8_t version, std::span<const uint8_t> payload) {
    ByteVec body{version, 0, 0, 0};
    put_bytes(body, payload);
    return box(type, body);
}

// --- TIFF ---------------------------------------------------------------------------------

struct IfdEntry {
    uint16_t tag;
    uint16_t type;  // 1 BYTE, 3 SHORT, 4 LONG, 5 RATIONAL, ...
    uint32_t count;
    uint32_t value;  // kAtTail: the offset of the data that follows the IFDs
};
inline constexpr uint32_t kAtTail = 0xFFFFFFFF;

// "II*\0", the IFDs chained in order, then `tail`. Values are inline (count 1 of a small type).
inline ByteVec tiff_block(const std::vector<std::vector<IfdEntry>>& ifds, std::span<const uint8_t> tail) {
    size_t tail_offset = 8;
    for (const auto& ifd : ifds) tail_offset += 2 + 12 * ifd.size() + 4;
    ByteVec out;
    put_text(out, "II");
    put_le(out, 42, 2);
    put_le(out, 8, 4);
    size_t ifd_offset = 8;
    for (size_t i = 0; i < ifds.size(); ++i) {
        put_le(out, ifds[i].size(), 2);
        for (const auto& e : ifds[i]) {
            put_le(out, e.tag, 2);
            put_le(out, e.type, 2);
            put_le(out, e.count, 4);
            put_le(out, e.value == kAtTail ? tail_offset : e.value, 4);
        }
        ifd_offset += 2 + 12 * ifds[i].size() + 4;
        put_le(out, i + 1 < ifds.size() ? ifd_offset : 0, 4);
    }
    put_bytes(out, tail);
    return out;
}

// IFD0 with an orientation, IFD1 with the JPEG thumbnail's offset and length.
inline ByteVec tiff_with_thumbnail(std::span<const uint8_t> jpeg) {
    return tiff_block({{{0x0112, 3, 1, 1}},
                       {{0x0103, 3, 1, 6}, {0x0201, 4, 1, kAtTail}, {0x0202, 4, 1, static_cast<uint32_t>(jpeg.size())}}},
                      jpeg);
}

// An XMP packet of `properties` attributes, each a distinct valid name: the shape whose parse by
// an XMP toolkit grows with their square.
inline std::string xmp_packet(size_t properties) {
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static constexpr std::string_view alnum = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string out =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:a='http://ns.example.org/a/'";
    for (size_t i = 0; i < properties; ++i) {
        out += " a:";
        out += letters[i % letters.size()];
        for (size_t n = i / letters.size(); n > 0; n = (n - 1) / alnum.size()) out += alnum[(n - 1) % alnum.size()];
        out += "=''";
    }
    return out + "/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

// The Exif item of a HEIF file: offset to the TIFF header, "Exif\0\0", the TIFF block.
inline ByteVec exif_item(std::span<const uint8_t> tiff) {
    ByteVec out;
    put_be(out, 6, 4);
    put_text(out, std::string_view("Exif\0\0", 6));
    put_bytes(out, tiff);
    return out;
}

// Stand-in JPEG bytes: the reader only looks at the first two.
inline ByteVec fake_jpeg(size_t size = 64) {
    ByteVec out(size, 0x5A);
    out[0] = 0xFF;
    out[1] = 0xD8;
    out[size - 2] = 0xFF;
    out[size - 1] = 0xD9;
    return out;
}

// --- HEIF ---------------------------------------------------------------------------------

struct HeifLayout {
    uint8_t iinf_version = 0;
    uint8_t infe_version = 2;
    uint8_t iloc_version = 1;
    unsigned offset_size = 4;
    unsigned length_size = 4;
    unsigned base_offset_size = 0;
    unsigned index_size = 0;
    uint32_t exif_id = 2;
    // One "iloc" entry for the Exif item per construction method listed, in order.
    std::vector<uint16_t> exif_methods = {0};
    bool large_meta_header = false;  // size field 1 and a 64-bit size
    std::optional<uint64_t> length_override;
    bool exif_has_extent = true;  // false: the Exif entry has an extent count of 0
};

inline ByteVec infe(uint8_t version, uint32_t id, std::string_view type) {
    ByteVec p;
    put_be(p, id, version >= 3 ? 4 : 2);
    put_be(p, 0, 2);  // protection index
    put_text(p, type);
    p.push_back(0);  // empty item name
    return full_box("infe", version, p);
}

inline void put_sized(ByteVec& out, uint64_t value, unsigned width) {
    if (width != 0) put_be(out, value, width);
}

inline ByteVec iloc_entry(const HeifLayout& l, uint32_t id, uint16_t method, uint64_t offset, uint64_t length,
                          bool has_extent = true) {
    ByteVec e;
    put_be(e, id, l.iloc_version >= 2 ? 4 : 2);
    if (l.iloc_version >= 1) put_be(e, method, 2);
    put_be(e, 0, 2);  // data reference index
    uint64_t base = 0;
    uint64_t extent_offset = offset;
    if (l.base_offset_size != 0 && l.offset_size != 0) {
        base = offset - 3;
        extent_offset = 3;
    } else if (l.base_offset_size != 0) {
        base = offset;
    }
    put_sized(e, base, l.base_offset_size);
    put_be(e, has_extent ? 1 : 0, 2);  // extent count
    if (!has_extent) return e;
    if (l.iloc_version >= 1) put_sized(e, 7, l.index_size);
    put_sized(e, extent_offset, l.offset_size);
    put_sized(e, length, l.length_size);
    return e;
}

inline ByteVec meta_box(const HeifLayout& l, uint64_t item_offset, uint64_t item_length) {
    ByteVec hdlr_payload(4, 0);
    put_text(hdlr_payload, "pict");
    hdlr_payload.resize(hdlr_payload.size() + 13, 0);

    ByteVec entries;
    put_bytes(entries, infe(2, 1, "hvc1"));
    put_bytes(entries, infe(l.infe_version, l.exif_id, "Exif"));
    ByteVec iinf_payload;
    put_be(iinf_payload, 2, l.iinf_version == 0 ? 2 : 4);
    put_bytes(iinf_payload, entries);

    ByteVec iloc_payload;
    put_be(iloc_payload, l.offset_size << 12 | l.length_size << 8 | l.base_offset_size << 4 |
                             (l.iloc_version >= 1 ? l.index_size : 0),
           2);
    put_be(iloc_payload, 1 + l.exif_methods.size(), l.iloc_version >= 2 ? 4 : 2);
    put_bytes(iloc_payload, iloc_entry(l, 1, 0, 0, 0));
    for (uint16_t method : l.exif_methods)
        put_bytes(iloc_payload, iloc_entry(l, l.exif_id, method, item_offset, item_length, l.exif_has_extent));

    ByteVec children;
    put_bytes(children, full_box("hdlr", 0, hdlr_payload));
    put_bytes(children, full_box("iinf", l.iinf_version, iinf_payload));
    put_bytes(children, full_box("iloc", l.iloc_version, iloc_payload));

    ByteVec out;
    if (l.large_meta_header) {
        put_be(out, 1, 4);
        put_text(out, "meta");
        put_be(out, 16 + 4 + children.size(), 8);
        put_be(out, 0, 4);
        put_bytes(out, children);
        return out;
    }
    return full_box("meta", 0, children);
}

inline ByteVec ftyp_box() {
    ByteVec p;
    put_text(p, "heic");
    put_be(p, 0, 4);
    put_text(p, "mif1heic");
    return box("ftyp", p);
}

// ftyp, meta, then an mdat holding the Exif item.
inline ByteVec heif_file(std::span<const uint8_t> item, const HeifLayout& layout = {}) {
    const ByteVec ftyp = ftyp_box();
    const uint64_t length = layout.length_override.value_or(item.size());
    const size_t meta_size = meta_box(layout, 0, length).size();
    const uint64_t item_offset = ftyp.size() + meta_size + 8;
    ByteVec out = ftyp;
    put_bytes(out, meta_box(layout, item_offset, length));
    put_bytes(out, box("mdat", item));
    return out;
}

inline std::string as_text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace dupliscope::testing
