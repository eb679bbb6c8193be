#include <gtest/gtest.h>

#include "engine/scanner/image_dimensions.hpp"
#include "scanner_fixtures.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

using Size = std::pair<uint32_t, uint32_t>;

// Bytes that look like a RAW file: filler, then embedded JPEGs at the given offsets.
std::string raw_like(size_t length, const std::vector<std::pair<size_t, std::string>>& embedded) {
    std::string bytes(length, '\x11');
    for (const auto& [offset, jpeg] : embedded) bytes.replace(offset, jpeg.size(), jpeg);
    return bytes;
}

TEST(ImageDimensions, HeaderSizeByExtension) {
    testing::TempDir dir;
    const auto jpeg = testing::encode_test_jpeg(33, 17);
    const auto png = testing::encode_test_png(20, 10);
    struct Case {
        std::string name;
        std::string bytes;
        Size expected;
    };
    const Case cases[] = {
        {"a.jpg", jpeg, {33, 17}},
        {"a.JPEG", jpeg, {33, 17}},
        {"a.png", png, {20, 10}},
        {"a.webp", testing::encode_test_webp(12, 7), {12, 7}},
        {"a.gif", testing::encode_test_gif(9, 4), {9, 4}},
        {"a.bmp", testing::encode_test_bmp(5, 3), {5, 3}},
        {"png-named.jpg", png, {0, 0}},  // the extension picks the reader
        {"jpeg-named.png", jpeg, {0, 0}},
        {"a.heic", jpeg, {0, 0}},  // no header reader for HEIF
        {"a.heif", png, {0, 0}},
        {"empty.jpg", "", {0, 0}},
        {"cut.jpg", jpeg.substr(0, 40), {0, 0}},
        // stray bytes after the JFIF segment: the decoder skips them, so the size is still read
        {"stray.jpg", jpeg.substr(0, 20) + std::string(3, '\0') + jpeg.substr(20), {33, 17}},
    };
    for (const auto& c : cases) {
        testing::write_bytes(dir / c.name, c.bytes);
        EXPECT_EQ(read_image_dimensions((dir / c.name).string()), c.expected) << c.name;
    }
    testing::write_test_tiff(dir / "a.tiff", 14, 6);
    EXPECT_EQ(read_image_dimensions((dir / "a.tiff").string()), Size(14, 6));
    EXPECT_EQ(read_image_dimensions((dir / "missing.png").string()), Size(0, 0));
}

TEST(ImageDimensions, JpegHeaderBehindLargeMetadataIsStillFound) {
    testing::TempDir dir;
    std::string jpeg = testing::encode_test_jpeg(40, 30);
    // Three 60 KiB application segments push the frame header past the first read.
    std::string segments;
    for (int i = 0; i < 3; ++i) {
        const size_t length = 60 * 1024;
        segments += "\xFF\xE9";
        segments.push_back(char((length >> 8) & 0xFF));
        segments.push_back(char(length & 0xFF));
        segments.append(length - 2, 'm');
    }
    jpeg.insert(2, segments);
    testing::write_bytes(dir / "big-header.jpg", jpeg);
    EXPECT_EQ(read_image_dimensions((dir / "big-header.jpg").string()), Size(40, 30));
}

TEST(ImageDimensions, RawSizeFromTagsOrTheLargestEmbeddedJpeg) {
    testing::TempDir dir;
    const auto small = testing::encode_test_jpeg(32, 16);
    const auto large = testing::encode_test_jpeg(64, 48);

    // IFD0 size tags win over any preview.
    testing::write_test_tiff(dir / "tagged.dng", 160, 120);
    EXPECT_EQ(read_image_dimensions((dir / "tagged.dng").string()), Size(160, 120));

    // No container Exiv2 reads: the largest preview that decodes, wherever it lies in the first 512 KiB.
    testing::write_bytes(dir / "previews.cr2", raw_like(300'000, {{1000, small}, {50'000, large}, {200'000, small}}));
    EXPECT_EQ(read_image_dimensions((dir / "previews.cr2").string()), Size(64, 48));

    // A preview that ends beyond the search window is not decoded.
    const size_t late = kRawPreviewSearchBytes - large.size() / 2;
    testing::write_bytes(dir / "late.nef", raw_like(kRawPreviewSearchBytes + 100'000, {{1000, small}, {late, large}}));
    EXPECT_EQ(read_image_dimensions((dir / "late.nef").string()), Size(32, 16));

    // Damaged previews are passed over (here one cut short: the end marker comes mid-scan, which the
    // decoder warns about); with none left the size is unknown.
    std::string damaged = large.substr(0, large.size() * 3 / 4) + "\xFF\xD9";
    testing::write_bytes(dir / "damaged.arw", raw_like(100'000, {{10, damaged}}));
    EXPECT_EQ(read_image_dimensions((dir / "damaged.arw").string()), Size(0, 0));
    EXPECT_EQ(read_image_dimensions((dir / "missing.orf").string()), Size(0, 0));
}

TEST(ImageDimensions, EqualPreviewAreasKeepTheEarlierOne) {
    const auto wide = testing::encode_test_jpeg(64, 16);
    const auto tall = testing::encode_test_jpeg(16, 64);
    const auto bytes = raw_like(20'000, {{100, wide}, {10'000, tall}});
    const std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(largest_embedded_jpeg_size(span), Size(64, 16));
}

}  // namespace
}  // namespace dupliscope
