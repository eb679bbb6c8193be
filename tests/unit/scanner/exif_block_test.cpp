/*
 * Checks that the JPEG and HEIF readers hand back exactly the Exif bytes that Exiv2 encoded, or
 * nothing when no usable block is there. Each test wraps one encoded block in hand-built
 * containers, writes them to a temporary folder and opens them through a FileReader with a 16-byte
 * prefix, so the blocks lie beyond what that prefix covers. The result is compared byte for byte,
 * which also proves that container framing is stripped.
 */
#include <gtest/gtest.h>

#include "engine/scanner/exif_block.hpp"
#include "engine/scanner/exif_summary.hpp"
#include "scanner_fixtures.hpp"
#include "support/test_support.hpp"
#include "unit/heic/heif_fixture.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace dupliscope {
namespace {

// The blob starts at the TIFF header, without the "Exif\0\0" mark; the tests add that themselves
// where the container needs it.
std::vector<uint8_t> encoded(Exiv2::ByteOrder order) {
    Exiv2::ExifData exif;
    exif["Exif.Image.Model"] = "X-1";
    exif["Exif.Photo.DateTimeOriginal"] = "2001:02:03 04:05:06";
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order, exif);
    return blob;
}

TEST(ExifBlock, FindsTheExifSegmentOnlyInFrontOfTheScanData) {
    testing::TempDir dir;
    const std::string jpeg = testing::encode_test_jpeg(8, 8);
    const auto exif = encoded(Exiv2::littleEndian);
    // The big-endian length counts its own two bytes but not the marker: "JFIF" gives 4 + 2 = 6,
    // stored as 00 06.
    auto segment = [](uint8_t marker, const std::string& payload) {
        const size_t length = payload.size() + 2;
        return std::string{'\xFF', char(marker), char(length >> 8), char(length & 0xFF)} + payload;
    };
    // The explicit length 6 keeps both NULs, which a plain literal would lose.
    const std::string exif_payload = std::string("Exif\0\0", 6) + std::string(exif.begin(), exif.end());
    struct Case {
        std::string name;
        std::string bytes;
        bool found;
    };
    // substr(2) drops the encoder's own start marker, since one is already in front. In "cut.jpg"
    // 30 bytes leave 4 of header, 6 of mark and 20 of TIFF data, fewer than the segment declares.
    const Case cases[] = {
        // behind other segments and a fill byte
        {"late.jpg", "\xFF\xD8" + segment(0xE0, "JFIF") + "\xFF" + segment(0xE1, "http://ns.adobe.com/xap/1.0/") +
                         segment(0xE1, exif_payload) + jpeg.substr(2), true},
        // an APP1 "Exif" after the start of scan belongs to the image data
        {"after-scan.jpg", jpeg.substr(0, jpeg.size() - 2) + segment(0xE1, exif_payload) + "\xFF\xD9", false},
        {"cut.jpg", "\xFF\xD8" + segment(0xE1, exif_payload).substr(0, 30), false},
    };
    for (const auto& c : cases) {
        testing::write_bytes(dir / c.name, c.bytes);
        FileReader file((dir / c.name).string(), 16);
        auto block = jpeg_exif_block(file);
        EXPECT_EQ(block.has_value(), c.found) << c.name;
        if (block) {
            EXPECT_EQ(*block, exif) << c.name;
        }
    }
}

TEST(ExifBlock, TheHeifExifItemIsReadFromItsTiffHeader) {
    testing::TempDir dir;
    const auto exif = encoded(Exiv2::bigEndian);
    // The leading offset counts from behind its own four bytes to the TIFF header, so 6 steps
    // exactly over the mark.
    auto item_with = [&](uint32_t offset, std::string_view gap) {
        testing::ByteVec item;
        testing::put_be(item, offset, 4);
        testing::put_text(item, gap);
        testing::put_bytes(item, exif);
        return item;
    };
    struct Case {
        std::string name;
        testing::ByteVec file;
        bool found;
    };
    const Case cases[] = {
        {"offset.heic", testing::heif_file(item_with(6, std::string_view("Exif\0\0", 6))), true},
        // Some writers leave the offset 0 in front of the mark: the TIFF header is looked for.
        {"zero.heic", testing::heif_file(item_with(0, std::string_view("Exif\0\0", 6))), true},
        {"no-tiff.heic", testing::heif_file(testing::ByteVec(64, 'x')), false},
    };
    for (const auto& c : cases) {
        testing::write_bytes(dir / c.name, testing::as_text(c.file));
        FileReader file((dir / c.name).string(), 16);
        auto block = heif_exif_block(file);
        EXPECT_EQ(block.has_value(), c.found) << c.name;
        if (block) {
            EXPECT_EQ(*block, exif) << c.name;
        }
    }
}

}  // namespace
}  // namespace dupliscope

#pragma GCC diagnostic pop
