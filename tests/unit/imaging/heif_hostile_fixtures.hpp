#pragma once
// HEIC files made to cost libheif far more than their bytes: built from a small libheif-written
// HEIC by rewriting its boxes, so each takes milliseconds to make and a few kilobytes on disk.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "unit/heic/heif_fixture.hpp"
#include "unit/imaging/heic_stream_fixtures.hpp"
#include "unit/imaging/image_fixtures.hpp"

namespace dupliscope::testing {

namespace heic_detail {

inline uint64_t extent_offset(const std::string& s, const ExtentFields& f) {
    return (f.base_size ? get_be(s, f.base_at, f.base_size) : 0) + (f.offset_size ? get_be(s, f.offset_at, f.offset_size) : 0);
}

struct HeicBoxes {
    size_t meta, meta_end, iprp, ipco, hvcc, iloc, mdat;
};

inline HeicBoxes heic_boxes(const std::string& s) {
    HeicBoxes b{};
    const auto meta = find_box(s, 0, s.size(), "meta");
    if (!meta) throw std::runtime_error("no meta box");
    b.meta = *meta;
    b.meta_end = b.meta + get_be(s, b.meta, 4);
    // Each box is looked for inside the one before it; a missing one ends the search.
    const auto need = [](std::optional<size_t> at) {
        if (!at) throw std::runtime_error("not a single-image HEIC");
        return *at;
    };
    b.iprp = need(find_box(s, b.meta + 12, b.meta_end, "iprp"));
    b.ipco = need(find_box(s, b.iprp + 8, b.iprp + get_be(s, b.iprp, 4), "ipco"));
    b.hvcc = need(find_box(s, b.ipco + 8, b.ipco + get_be(s, b.ipco, 4), "hvcC"));
    b.iloc = need(find_box(s, b.meta + 12, b.meta_end, "iloc"));
    b.mdat = need(find_box(s, 0, s.size(), "mdat"));
    return b;
}

}  // namespace heic_detail

// A small libheif-written HEIC of one colour, as bytes.
inline std::string small_heic_bytes(const std::filesystem::path& scratch, uint32_t side = 64) {
    write_heic(scratch, solid_image(side, side, 90, 140, 200));
    std::ifstream in(scratch, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The image item's one extent (and 'mdat') stretched to `length` bytes; the file is then as long
// as that, the stretch a hole of zeros that takes no disk.
inline void write_stretched_extent_heic(const std::filesystem::path& path, std::string heic, uint64_t length) {
    using namespace heic_detail;
    const HeicBoxes b = heic_boxes(heic);
    const auto extents = iloc_extents(heic, b.iloc);
    if (extents.size() != 1 || extents[0].length_size != 4) throw std::runtime_error("unexpected iloc");
    const uint64_t offset = extent_offset(heic, extents[0]);
    set_be(heic, extents[0].length_at, length, 4);
    set_be(heic, b.mdat, offset + length - b.mdat, 4);
    std::ofstream(path, std::ios::binary).write(heic.data(), static_cast<std::streamsize>(heic.size()));
    std::filesystem::resize_file(path, offset + length);
}

// The parameter sets moved out of 'hvcC' (left with none) into the image's own stream, the SPS
// rewritten to code a `side` x `side` picture: nothing in the container says how large the
// decoder's pictures will be.
inline std::string heic_with_parameter_sets_in_band(std::string heic, uint32_t side) {
    using namespace heic_detail;
    const HeicBoxes b = heic_boxes(heic);
    const size_t config = b.hvcc + 8;
    const unsigned length_size = (static_cast<uint8_t>(heic[config + 21]) & 3) + 1;
    std::string in_band;
    size_t at = config + 23;
    for (unsigned array = 0, arrays = static_cast<uint8_t>(heic[config + 22]); array < arrays; ++array) {
        const unsigned type = static_cast<uint8_t>(heic[at]) & 0x3F;
        const uint64_t count = get_be(heic, at + 1, 2);
        at += 3;
        for (uint64_t n = 0; n < count; ++n) {
            const size_t size = get_be(heic, at, 2);
            std::string nal = heic.substr(at + 2, size);
            if (type == 33) nal = rewrite_sps(nal, side, side);
            std::string prefix(length_size, '\0');
            set_be(prefix, 0, nal.size(), length_size);
            in_band += prefix + nal;
            at += 2 + size;
        }
    }
    const size_t hvcc_end = b.hvcc + get_be(heic, b.hvcc, 4);
    const auto removed = static_cast<int64_t>(hvcc_end - (config + 23));
    heic.erase(config + 23, static_cast<size_t>(removed));
    heic[config + 22] = 0;
    for (size_t box : {b.meta, b.iprp, b.ipco, b.hvcc})
        set_be(heic, box, static_cast<uint64_t>(static_cast<int64_t>(get_be(heic, box, 4)) - removed), 4);
    shift_item_offsets(heic, b.iloc, b.hvcc, -removed);
    const size_t mdat = b.mdat - static_cast<size_t>(removed);
    const auto extents = iloc_extents(heic, b.iloc);
    if (extents.size() != 1) throw std::runtime_error("unexpected iloc");
    const uint64_t offset = extent_offset(heic, extents[0]);
    heic.insert(offset, in_band);
    set_be(heic, extents[0].length_at, get_be(heic, extents[0].length_at, extents[0].length_size) + in_band.size(),
           extents[0].length_size);
    set_be(heic, mdat, get_be(heic, mdat, 4) + in_band.size(), 4);
    return heic;
}

// A grid of `count` tile items that all point at the one coded picture of `heic` (64 x 64): each
// item costs some 44 bytes, and libheif does work for every pair of them.
inline std::string heic_of_items_sharing_one_tile(const std::string& heic, uint32_t columns, uint32_t rows) {
    using namespace heic_detail;
    const HeicBoxes b = heic_boxes(heic);
    const auto extents = iloc_extents(heic, b.iloc);
    const uint64_t tile_offset = extent_offset(heic, extents.at(0));
    const uint64_t tile_length = get_be(heic, extents[0].length_at, extents[0].length_size);
    const std::string tile = heic.substr(tile_offset, tile_length);
    const std::string hvcc = heic.substr(b.hvcc, get_be(heic, b.hvcc, 4));
    const uint32_t count = columns * rows;
    const auto bytes = [](const ByteVec& v) { return std::string(v.begin(), v.end()); };
    const auto vec = [](const std::string& s) { return ByteVec(s.begin(), s.end()); };

    ByteVec hdlr(4, 0);
    put_text(hdlr, "pict");
    hdlr.resize(hdlr.size() + 13, 0);
    ByteVec pitm;
    put_be(pitm, 1, 2);
    ByteVec infos;
    put_be(infos, count + 1, 2);
    put_bytes(infos, infe(2, 1, "grid"));
    for (uint32_t i = 0; i < count; ++i) put_bytes(infos, infe(2, 2 + i, "hvc1"));
    ByteVec refs;
    {
        ByteVec dimg;
        put_be(dimg, 1, 2);
        put_be(dimg, count, 2);
        for (uint32_t i = 0; i < count; ++i) put_be(dimg, 2 + i, 2);
        put_bytes(refs, box("dimg", dimg));
    }
    ByteVec grid{0, 0, static_cast<uint8_t>(rows - 1), static_cast<uint8_t>(columns - 1)};
    put_be(grid, columns * 64, 2);
    put_be(grid, rows * 64, 2);
    const auto ispe = [](uint32_t w, uint32_t h) {
        ByteVec p;
        put_be(p, w, 4);
        put_be(p, h, 4);
        return full_box("ispe", 0, p);
    };
    ByteVec properties = vec(hvcc);
    put_bytes(properties, ispe(64, 64));
    put_bytes(properties, ispe(columns * 64, rows * 64));
    ByteVec associations;
    put_be(associations, count + 1, 4);
    put_be(associations, 1, 2);
    put_bytes(associations, ByteVec{1, 3});
    for (uint32_t i = 0; i < count; ++i) {
        put_be(associations, 2 + i, 2);
        put_bytes(associations, ByteVec{2, 0x81, 2});
    }
    ByteVec iprp = box("ipco", properties);
    put_bytes(iprp, full_box("ipma", 0, associations));

    // 'iloc' last in 'meta', so the tile's offset is known once everything before it is.
    const auto iloc_for = [&](uint64_t mdat_data) {
        ByteVec p;
        put_be(p, 0x4400, 2);  // offsets and lengths of 4 bytes, no base offset
        put_be(p, count + 1, 2);
        put_be(p, 1, 2);
        put_be(p, 1, 2);  // the grid's descriptor in 'idat'
        put_be(p, 0, 2);
        put_be(p, 1, 2);
        put_be(p, 0, 4);
        put_be(p, grid.size(), 4);
        for (uint32_t i = 0; i < count; ++i) {
            put_be(p, 2 + i, 2);
            put_be(p, 0, 2);
            put_be(p, 0, 2);
            put_be(p, 1, 2);
            put_be(p, mdat_data, 4);
            put_be(p, tile.size(), 4);
        }
        return full_box("iloc", 1, p);
    };
    const auto meta_for = [&](uint64_t mdat_data) {
        ByteVec children = full_box("hdlr", 0, hdlr);
        put_bytes(children, full_box("pitm", 0, pitm));
        put_bytes(children, full_box("iinf", 0, infos));
        put_bytes(children, full_box("iref", 0, refs));
        put_bytes(children, box("iprp", iprp));
        put_bytes(children, box("idat", grid));
        put_bytes(children, iloc_for(mdat_data));
        return full_box("meta", 0, children);
    };
    const ByteVec ftyp = ftyp_box();
    const uint64_t mdat_data = ftyp.size() + meta_for(0).size() + 8;
    ByteVec out = ftyp;
    put_bytes(out, meta_for(mdat_data));
    put_bytes(out, box("mdat", vec(tile)));
    return bytes(out);
}

inline void write_text(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace dupliscope::testing

namespace dupliscope::testing {

// An AV1 picture of 8192 x 4608 in one grey (libheif's AV1 encoder, quality 50), in a file
// branded and named as a HEIC whose 'ispe' says 64 x 64: 671 bytes that the decoder turns into
// frames of 38 megapixels. Kept as bytes: encoding it takes seconds.
inline std::string av1_heic_of_a_large_frame() {
    static constexpr const char* kHex =
        "0000001c667479706865696300000000617669666d6966316d696166000000ea6d657461000000000000002168646c72"
        "000000000000000070696374000000000000000000000000000000000e7069746d00000000000100000022696c6f6300"
        "00000044400001000100000000010e000100000000000001910000002369696e6600000000000100000015696e666502"
        "0000000001000061763031000000006a697072700000004b6970636f00000013636f6c726e636c780002000200068000"
        "00000c61763143811f0c0000000014697370650000000000000040000000400000001070697869000000000308080800"
        "00001769706d61000000000000000100010481820384000001996d64617412000a0b1ff33fff1ffe081010342032ff02"
        "18100014514508005cf4c9ee319dd6a981631369f70778e048d4481fddda223746ab4bd834af9b3446248728adf930b4"
        "ef43328e52b73bc44c838964e474b245288efd1d94dfcb5bc265015b2d9a1c39ac6d3ca8d903fb388bbe89b9b92dfcc0"
        "d0b2d0b67ee05cf4c9ee319dd6a981631369f70778e048d4481fddda223746ab4bd834af9b3446248728adf930b4ef43"
        "328e52b73bc44c838964e474b245288efd1d94dfcb5bc265015b2d9a1c39ac6d3ca8d903fb388bbe89b9b92dfcc0d0b2"
        "d0b67ee05cf4c9ee319dd6a981631369f70778e048d4481fddda223746ab4bd834af9b3446248728adf930b4ef43328e"
        "52b73bc44c838964e474b245288efd1d94dfcb5bc265015b2d9a1c39ac6d3ca8d903fb388bbe89b9b92dfcc0d0b2d0b6"
        "7ee0f4c9ee319dd6a981631369f70778e048d4481fddda223746ab4bd834af9b3446248728adf930b4ef43328e52b73b"
        "c44c838964e474b245288efd1d94dfcb5bc265015b2d9a1c39ac6d3ca8d903fb388bbe89b9b92dfcc0d0b2d0b67ee0";
    std::string out;
    for (const char* h = kHex; h[0] != 0 && h[1] != 0; h += 2) out.push_back(static_cast<char>(std::stoi(std::string(h, 2), nullptr, 16)));
    return out;
}

}  // namespace dupliscope::testing
