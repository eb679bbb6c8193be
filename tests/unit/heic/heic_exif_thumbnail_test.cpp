#include "engine/heic/heic_exif_thumbnail.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>

#include "engine/heic/exif_thumbnail_tags.hpp"
#include "support/test_support.hpp"
#include "unit/heic/heif_fixture.hpp"
#include "support/fresh_process.hpp"

namespace dupliscope {
namespace {

using namespace dupliscope::testing;

std::expected<std::vector<uint8_t>, std::string> read_bytes(const ByteVec& file) {
    TempDir dir;
    return read_heic_exif_thumbnail(dir.write("x.heic", as_text(file)));
}

std::string error_of(const ByteVec& file) {
    auto result = read_bytes(file);
    return result ? std::string("<thumbnail>") : result.error();
}

const ByteVec kJpeg = fake_jpeg(300);

TEST(HeicExifThumbnail, ReadsTheThumbnailAcrossBoxLayouts) {
    struct Case {
        const char* name;
        HeifLayout layout;
    };
    auto with = [](auto change) {
        HeifLayout l;
        change(l);
        return l;
    };
    const Case cases[] = {
        {"iinf v0, infe v2, iloc v1", {}},
        {"iinf v1 (32-bit count)", with([](HeifLayout& l) { l.iinf_version = 1; })},
        {"infe v3 (32-bit id)", with([](HeifLayout& l) { l.infe_version = 3; l.exif_id = 70000; l.iloc_version = 2; })},
        {"iloc v0", with([](HeifLayout& l) { l.iloc_version = 0; })},
        {"iloc v2", with([](HeifLayout& l) { l.iloc_version = 2; })},
        {"iloc v3 read as v2", with([](HeifLayout& l) { l.iloc_version = 3; })},
        {"8-byte offset and length", with([](HeifLayout& l) { l.offset_size = 8; l.length_size = 8; })},
        {"base offset 4 + extent offset", with([](HeifLayout& l) { l.base_offset_size = 4; })},
        {"base offset 8, offset size 0", with([](HeifLayout& l) { l.base_offset_size = 8; l.offset_size = 0; })},
        {"index size 4 (v1)", with([](HeifLayout& l) { l.index_size = 4; })},
        {"index size 4 (v2)", with([](HeifLayout& l) { l.index_size = 4; l.iloc_version = 2; })},
        {"construction method 1 entry passed over",
         with([](HeifLayout& l) { l.exif_methods = {1, 0}; })},
        {"meta with a 16-byte header", with([](HeifLayout& l) { l.large_meta_header = true; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = read_bytes(heif_file(exif_item(tiff_with_thumbnail(kJpeg)), c.layout));
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, kJpeg);
    }
}

TEST(HeicExifThumbnail, AnswersTheTextOfWhatFailed) {
    const ByteVec item = exif_item(tiff_with_thumbnail(kJpeg));
    const ByteVec good = heif_file(item);
    auto with = [&](auto change) {
        HeifLayout l;
        change(l);
        return heif_file(item, l);
    };
    auto meta_of_size = [](uint32_t size) {
        ByteVec f = ftyp_box();
        put_be(f, size, 4);
        put_text(f, "meta");
        f.resize(f.size() + 8, 0);
        return f;
    };
    auto exif_tiff = [](const ByteVec& tiff) { return heif_file(exif_item(tiff)); };
    // The meta box followed by an mdat whose Exif item starts with its own TIFF offset word.
    auto raw_item = [](const ByteVec& raw) { return heif_file(raw); };

    ByteVec no_meta = ftyp_box();
    put_bytes(no_meta, box("free", ByteVec(20)));
    ByteVec size_five = {0, 0, 0, 5, 'f', 't', 'y', 'p', 0, 0, 0, 0};
    ByteVec large_below_16 = {0, 0, 0, 1, 'f', 't', 'y', 'p', 0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 0, 0};
    ByteVec iinf_without_exif = good;
    // Rename the Exif item type inside "iinf": the second infe's type field.
    for (size_t i = 0; i + 4 <= iinf_without_exif.size(); ++i)
        if (as_text(std::span(iinf_without_exif).subspan(i, 4)) == "Exif") {
            iinf_without_exif[i] = 'X';
            break;
        }

    ByteVec tiff_no_thumbnail = tiff_block({{{0x0112, 3, 1, 1}}}, {});
    ByteVec tiff_length_524288 =
        tiff_block({{{0x0112, 3, 1, 1}}, {{0x0201, 4, 1, kAtTail}, {0x0202, 4, 1, 524288}}}, kJpeg);
    ByteVec tiff_length_524287 =
        tiff_block({{{0x0112, 3, 1, 1}}, {{0x0201, 4, 1, kAtTail}, {0x0202, 4, 1, 524287}}}, kJpeg);
    ByteVec tiff_length_1 = tiff_block({{{0x0112, 3, 1, 1}}, {{0x0201, 4, 1, kAtTail}, {0x0202, 4, 1, 1}}}, kJpeg);
    ByteVec not_jpeg = kJpeg;
    not_jpeg[1] = 0xD9;
    ByteVec tiff_rational_offset =
        tiff_block({{{0x0112, 3, 1, 1}}, {{0x0201, 5, 1, 8}, {0x0202, 4, 1, 300}}}, kJpeg);

    // ftyp, then a meta box holding an iinf that names the Exif item and the given iloc (if any).
    auto meta_with_iloc = [](const ByteVec& iloc) {
        ByteVec iinf_payload;
        put_be(iinf_payload, 1, 2);
        put_bytes(iinf_payload, infe(2, 2, "Exif"));
        ByteVec children = full_box("iinf", 0, iinf_payload);
        put_bytes(children, iloc);
        ByteVec file = ftyp_box();
        put_bytes(file, full_box("meta", 0, children));
        return file;
    };
    ByteVec item_offset_at_end;
    put_be(item_offset_at_end, item.size() - 4, 4);
    item_offset_at_end.insert(item_offset_at_end.end(), item.begin() + 4, item.end());
    ByteVec item_of_7 = {0, 0, 0, 0, 'I', 'I', 42};

    const struct {
        const char* name;
        ByteVec file;
        std::string error;
    } cases[] = {
        {"7-byte file", ByteVec(7, 0), "No meta box"},
        {"first box of size 5", size_five, "No meta box"},
        {"large size below 16", large_below_16, "No meta box"},
        {"boxes end without meta", no_meta, "No meta box"},
        {"meta past the end of the file", meta_of_size(4000), "failed to fill whole buffer"},
        {"meta of 11 bytes", meta_of_size(11), "meta box too small"},
        {"no Exif infe", iinf_without_exif, "Exif item not in iinf"},
        {"infe v1 Exif is not looked at", with([](HeifLayout& l) { l.infe_version = 1; }), "Exif item not in iinf"},
        {"no iloc", meta_with_iloc({}), "iloc not found in meta"},
        {"iloc of 15 bytes", meta_with_iloc(full_box("iloc", 1, ByteVec(3))), "iloc too small"},
        {"iloc v2 of 17 bytes", meta_with_iloc(full_box("iloc", 2, ByteVec(5))), "iloc v2 too small"},
        {"iloc with no items", meta_with_iloc(full_box("iloc", 1, ByteVec{0x44, 0x00, 0, 0})), "item 2 not in iloc"},
        {"construction method 1 only", with([](HeifLayout& l) { l.exif_methods = {1}; }), "item 2 not in iloc"},
        {"id above 65535 in iloc v1", with([](HeifLayout& l) { l.infe_version = 3; l.exif_id = 65538; }),
         "item 65538 not in iloc"},
        {"no extents", with([](HeifLayout& l) { l.exif_has_extent = false; }), "Exif item: no extents"},
        {"length size 0", with([](HeifLayout& l) { l.length_size = 0; }), "Exif item length invalid"},
        {"item of 524289 bytes", with([](HeifLayout& l) { l.length_override = 524289; }), "Exif item length invalid"},
        {"item past the end of the file", with([&](HeifLayout& l) { l.length_override = item.size() + 1; }),
         "Exif item beyond EOF"},
        {"item of 7 bytes", raw_item(item_of_7), "Exif item too small"},
        {"TIFF start at the item's end", raw_item(item_offset_at_end), "TIFF offset past end of Exif item"},
        {"no IFD1 thumbnail", exif_tiff(tiff_no_thumbnail), "No JPEG thumbnail in HEIC EXIF IFD1"},
        {"thumbnail length 524288", exif_tiff(tiff_length_524288), "No JPEG thumbnail in HEIC EXIF IFD1"},
        {"offset of type RATIONAL", exif_tiff(tiff_rational_offset), "No JPEG thumbnail in HEIC EXIF IFD1"},
        {"thumbnail length 524287", exif_tiff(tiff_length_524287), "Thumbnail extends beyond Exif block"},
        {"thumbnail length 1", exif_tiff(tiff_length_1), "Thumbnail is not a JPEG"},
        {"thumbnail not FF D8", exif_tiff(tiff_with_thumbnail(not_jpeg)), "Thumbnail is not a JPEG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(c.file), c.error);
    }

    ByteVec garbage_tiff = {'X', 'X', 0, 0, 1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(error_of(exif_tiff(garbage_tiff)).starts_with("TIFF parse: ")) << error_of(exif_tiff(garbage_tiff));

    TempDir dir;
    auto missing = read_heic_exif_thumbnail(dir / "missing.heic");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(HeicExifThumbnail, HoldsTheMetaBoxToFourMebibytes) {
    // A meta box padded with a "free" child to an exact total size.
    auto padded_meta_file = [](uint64_t meta_size, bool size_zero) {
        const ByteVec item = exif_item(tiff_with_thumbnail(kJpeg));
        HeifLayout layout;
        const ByteVec ftyp = ftyp_box();
        // The Exif item sits right after ftyp, before meta, so meta may run to the end of the file.
        ByteVec file = ftyp;
        put_bytes(file, box("mdat", item));
        const uint64_t item_offset = ftyp.size() + 8;
        ByteVec meta = meta_box(layout, item_offset, item.size());
        const uint64_t pad = meta_size - meta.size();
        ByteVec free_box;
        put_be(free_box, pad, 4);
        put_text(free_box, "free");
        free_box.resize(pad, 0);
        put_bytes(meta, free_box);
        const uint32_t size_field = size_zero ? 0 : static_cast<uint32_t>(meta.size());
        for (int i = 0; i < 4; ++i) meta[i] = static_cast<uint8_t>(size_field >> (24 - 8 * i));
        put_bytes(file, meta);
        return file;
    };
    EXPECT_EQ(read_bytes(padded_meta_file(kMaxMetaBoxSize, false)).value_or(ByteVec{}), kJpeg);
    EXPECT_EQ(error_of(padded_meta_file(kMaxMetaBoxSize + 1, false)), "meta box too large");
    EXPECT_EQ(read_bytes(padded_meta_file(kMaxMetaBoxSize, true)).value_or(ByteVec{}), kJpeg);
    EXPECT_EQ(error_of(padded_meta_file(kMaxMetaBoxSize + 1, true)), "meta box too large");
}

// A byte source that counts its reads and the bytes they asked for.
class CountingSource final : public ByteSource {
  public:
    explicit CountingSource(std::span<const uint8_t> bytes, uint64_t size) : bytes_(bytes), size_(size) {}
    uint64_t size() const override { return size_; }
    std::expected<void, std::string> read_exact(uint64_t offset, std::span<uint8_t> out) override {
        ++reads;
        bytes_asked += out.size();
        // Past the bytes held, the source reads as zeros (a sparse file).
        for (size_t i = 0; i < out.size(); ++i) out[i] = offset + i < bytes_.size() ? bytes_[offset + i] : 0;
        return {};
    }
    size_t reads = 0;
    uint64_t bytes_asked = 0;

  private:
    std::span<const uint8_t> bytes_;
    uint64_t size_;
};

TEST(HeicExifThumbnail, BoxHeadersAndItemSizesAreBoundedBeforeAnythingIsRead) {
    // Thousands of small boxes in front of "meta": the search gives up after a bounded number.
    ByteVec boxes;
    for (int i = 0; i < 4000; ++i) put_bytes(boxes, box("free", ByteVec{}));
    put_bytes(boxes, heif_file(exif_item(tiff_with_thumbnail(kJpeg))));
    CountingSource many(boxes, boxes.size());
    EXPECT_EQ(find_exif_item(many).error(), "No meta box");
    EXPECT_LE(many.reads, kMaxTopLevelBoxes + 1);

    // An Exif item of 3.5 GiB in a sparse file: its extent is answered as declared, and the
    // thumbnail reader refuses it without reading it.
    HeifLayout layout;
    layout.length_override = uint64_t{3500} << 20;
    const ByteVec file = heif_file(exif_item(tiff_with_thumbnail(kJpeg)), layout);
    CountingSource sparse(file, file.size() + *layout.length_override);
    const auto extent = find_exif_item(sparse);
    ASSERT_TRUE(extent.has_value()) << extent.error();
    EXPECT_EQ(extent->length, *layout.length_override);
    EXPECT_EQ(read_heic_exif_thumbnail(sparse).error(), "Exif item length invalid");
    EXPECT_LT(sparse.bytes_asked, uint64_t{64} << 10);
}

TEST(HeicExifThumbnail, TakesTheOffsetFromAnyImageIfdAndTheLengthFromIfd1) {
    // JPEGInterchangeFormat only in IFD0, its length only in IFD1.
    const ByteVec ifd0_offset = tiff_block(
        {{{0x0112, 3, 1, 1}, {0x0201, 4, 1, kAtTail}}, {{0x0103, 3, 1, 6}, {0x0202, 4, 1, 300}}}, kJpeg);
    EXPECT_EQ(read_bytes(heif_file(exif_item(ifd0_offset))).value_or(ByteVec{}), kJpeg);

    // Both IFDs name an offset: IFD1's (read last) wins over IFD0's, which points at no JPEG.
    const ByteVec both = tiff_block({{{0x0112, 3, 1, 1}, {0x0201, 4, 1, 0}},
                                     {{0x0201, 4, 1, kAtTail}, {0x0202, 4, 1, 300}}},
                                    kJpeg);
    EXPECT_EQ(read_bytes(heif_file(exif_item(both))).value_or(ByteVec{}), kJpeg);

    // A length in IFD0 alone does not count.
    const ByteVec ifd0_length = tiff_block(
        {{{0x0112, 3, 1, 1}, {0x0202, 4, 1, 300}}, {{0x0201, 4, 1, kAtTail}}}, kJpeg);
    EXPECT_EQ(error_of(heif_file(exif_item(ifd0_length))), "No JPEG thumbnail in HEIC EXIF IFD1");
}

TEST(HeicExifThumbnail, WalksMetaChildrenAndIlocEntriesFromMemory) {
    const ByteVec item = exif_item(tiff_with_thumbnail(kJpeg));
    HeifLayout layout;
    layout.iloc_version = 2;
    layout.index_size = 4;
    const ByteVec meta = meta_box(layout, 1000, item.size());
    EXPECT_EQ(find_exif_item_id(meta, 12), 2u);
    EXPECT_EQ(find_item_extent(meta, 12, 2), (ItemExtent{1000, item.size()}));
    EXPECT_EQ(find_item_extent(meta, 12, 9).error(), "item 9 not in iloc");
    // Starting the walk inside a child finds nothing.
    EXPECT_FALSE(find_exif_item_id(meta, 13).has_value());
    EXPECT_EQ(find_item_extent(meta, 13, 2).error(), "iloc not found in meta");

    const ByteVec file = heif_file(item);
    MemorySource memory(file);
    EXPECT_EQ(read_heic_exif_thumbnail(memory).value_or(ByteVec{}), kJpeg);
}


// An Exif block whose IFD0 holds an XMP packet of `properties` properties and points at nine
// sub-IFDs of 255 entries each, every entry naming the packet as its value, then IFD1 with the
// thumbnail: an XMP toolkit's parse grows with the square of the properties, and a decoder that
// copies each value copies the packet 2,295 times.
ByteVec tiff_with_xmp_and_overlapping_values(size_t properties) {
    const std::string packet = xmp_packet(properties);
    const uint32_t length = static_cast<uint32_t>(packet.size());
    constexpr uint32_t kSubIfds = 9;
    constexpr uint32_t kSubIfdBytes = 2 + 255 * 12 + 4;
    const uint32_t ifd0_bytes = 2 + 3 * 12 + 4;
    const uint32_t ifd1_bytes = 2 + 2 * 12 + 4;
    const uint32_t pointers_at = 8 + ifd0_bytes + ifd1_bytes;  // the tiff_block tail starts here
    const uint32_t sub_ifds_at = pointers_at + 4 * kSubIfds;
    const uint32_t packet_at = sub_ifds_at + kSubIfds * kSubIfdBytes;
    const uint32_t jpeg_at = packet_at + length;
    ByteVec tail;
    for (uint32_t i = 0; i < kSubIfds; ++i) put_le(tail, sub_ifds_at + i * kSubIfdBytes, 4);
    for (uint32_t i = 0; i < kSubIfds; ++i) {
        put_le(tail, 255, 2);
        for (uint16_t tag = 0x0300; tag < 0x0300 + 255; ++tag) {
            put_le(tail, tag, 2);
            put_le(tail, 7, 2);
            put_le(tail, length, 4);
            put_le(tail, packet_at, 4);
        }
        put_le(tail, 0, 4);
    }
    put_text(tail, packet);
    put_bytes(tail, kJpeg);
    return tiff_block({{{0x014A, 4, kSubIfds, kAtTail}, {0x02BC, 7, length, packet_at}, {0x0112, 3, 1, 1}},
                       {{0x0201, 4, 1, jpeg_at}, {0x0202, 4, 1, static_cast<uint32_t>(kJpeg.size())}}},
                      tail);
}

// The thumbnail of such a block (in a HEIF file's Exif item at its 512 KiB cap, and in the
// 64 KiB a JPEG's Exif segment holds) is found without reading the packet or copying a value, in
// a child process whose time and memory are measured.
TEST(HeicExifThumbnail, XmpPacketsAndOverlappingValuesCostNothing) {
    const ByteVec heic_tiff = tiff_with_xmp_and_overlapping_values(38'000);
    ASSERT_LE(heic_tiff.size() + 10, kMaxExifItemSize);
    const ByteVec jpeg_tiff = tiff_with_xmp_and_overlapping_values(3'500);
    ASSERT_LE(jpeg_tiff.size(), 0xFFFFu - 8);
    TempDir dir;
    const auto heic = dir.write("x.heic", as_text(heif_file(exif_item(heic_tiff))));

    const auto peak_rss_kib = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    const std::string report = in_fresh_process([&] {
        // The child starts with the test program's own pages; only its growth counts.
        const long before_kib = peak_rss_kib();
        const auto started = std::chrono::steady_clock::now();
        const auto from_heic = read_heic_exif_thumbnail(heic);
        const auto from_jpeg = read_tiff_thumbnail_tags(jpeg_tiff);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        const bool found = from_heic && *from_heic == kJpeg && from_jpeg && from_jpeg->length == kJpeg.size();
        return std::to_string(found) + " " + std::to_string(ms) + " " + std::to_string(peak_rss_kib() - before_kib);
    });
    int found = 0;
    long ms = 0, growth_kib = 0;
    ASSERT_EQ(std::sscanf(report.c_str(), "%d %ld %ld", &found, &ms, &growth_kib), 3) << report;
    EXPECT_EQ(found, 1);
    EXPECT_LT(ms, 5000) << "milliseconds to find both thumbnails";
    EXPECT_LT(growth_kib, 64L * 1024) << "growth of the peak resident memory in KiB";
}

}  // namespace
}  // namespace dupliscope
