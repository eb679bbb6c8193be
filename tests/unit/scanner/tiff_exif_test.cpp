#include "engine/scanner/tiff_exif.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/scanner/date_taken.hpp"
#include "scanner_fixtures.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

namespace fs = std::filesystem;
using testing::ascii_tag;
using testing::short_tag;

TEST(TiffExif, ReadsTheTagsOfIfd0AndTheExifDirectory) {
    testing::TempDir dir;
    const auto path = dir / "a.dng";
    testing::write_test_tiff(path, 16, 8);
    testing::write_exif(path, {ascii_tag("Exif.Image.DateTime", "2001:02:03 04:05:06"),
                               ascii_tag("Exif.Photo.DateTimeOriginal", "1970:01:01 00:01:40"),
                               ascii_tag("Exif.Photo.DateTimeDigitized", "x"),
                               short_tag("Exif.Photo.PixelXDimension", {640, 1}),
                               short_tag("Exif.Photo.PixelYDimension", {480})});
    FileReader file(path.string(), 4096);
    const auto exif = read_tiff_exif(file);
    ASSERT_TRUE(exif);
    ASSERT_TRUE(exif->date_time && exif->date_time_original && exif->date_time_digitized);
    EXPECT_EQ(exif->date_time->text, "2001:02:03 04:05:06");
    EXPECT_TRUE(exif->date_time->is_ascii);
    EXPECT_EQ(exif->date_time_original->text, "1970:01:01 00:01:40");
    EXPECT_EQ(exif->date_time_digitized->text, "x");  // a value of four bytes or fewer sits in the entry
    EXPECT_EQ(exif->image_width, 16u);
    EXPECT_EQ(exif->image_length, 8u);
    EXPECT_EQ(exif->pixel_x_dimension, 640u);
    EXPECT_EQ(exif->pixel_y_dimension, 480u);
}

// A little- or big-endian TIFF whose IFD0 names its size and points at an Exif directory placed
// `exif_at` bytes in, with DateTimeOriginal right after it. Written sparse: far offsets cost nothing.
void write_far_exif_tiff(const fs::path& path, bool big_endian, uint64_t exif_at) {
    std::string bytes;
    auto u16 = [&](uint16_t v) {
        if (big_endian)
            bytes += {char(v >> 8), char(v)};
        else
            bytes += {char(v), char(v >> 8)};
    };
    auto u32 = [&](uint32_t v) {
        if (big_endian) {
            u16(uint16_t(v >> 16));
            u16(uint16_t(v));
        } else {
            u16(uint16_t(v));
            u16(uint16_t(v >> 16));
        }
    };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value, bool short_value) {
        u16(tag);
        u16(type);
        u32(count);
        if (short_value) {
            u16(uint16_t(value));
            u16(0);
        } else
            u32(value);
    };
    bytes += big_endian ? "MM" : "II";
    u16(42);
    u32(8);
    u16(3);
    entry(0x0100, 3, 1, 160, true);
    entry(0x0101, 4, 1, 120, false);
    entry(0x8769, 4, 1, uint32_t(exif_at), false);
    u32(0);
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    bytes.clear();
    u16(1);
    entry(0x9003, 2, 20, uint32_t(exif_at + 2 + 12 + 4), false);
    u32(0);
    bytes += std::string("1970:01:01 00:01:40\0", 20);
    out.seekp(std::streamoff(exif_at));
    out << bytes;
}

TEST(TiffExif, DirectoriesFarIntoTheFileInBothByteOrders) {
    testing::TempDir dir;
    for (bool big_endian : {false, true}) {
        const auto path = dir / (big_endian ? "mm.tif" : "ii.tif");
        write_far_exif_tiff(path, big_endian, 64u << 20);
        FileReader file(path.string(), 4096);
        const auto exif = read_tiff_exif(file);
        ASSERT_TRUE(exif) << path;
        EXPECT_EQ(exif->image_width, 160u);
        EXPECT_EQ(exif->image_length, 120u);
        ASSERT_TRUE(exif->date_time_original);
        EXPECT_EQ(exif->date_time_original->text, "1970:01:01 00:01:40");
        EXPECT_EQ(read_date_taken(path.string()), 100u);
    }
}

// The file shrinks after it was opened and before the Exif directory is read. A memory map of the
// file would die of SIGBUS when touching the vanished pages; reads just come back short.
TEST(TiffExif, AFileThatShrinksWhileReadIsAFailedReadNotACrash) {
    testing::TempDir dir;
    const auto path = dir / "shrinks.tif";
    write_far_exif_tiff(path, false, 64u << 20);
    FileReader file(path.string(), 4096);
    ASSERT_TRUE(file.ok());
    fs::resize_file(path, 4096);
    const auto exif = read_tiff_exif(file);
    ASSERT_TRUE(exif);  // IFD0 was read before the cut
    EXPECT_EQ(exif->image_width, 160u);
    EXPECT_FALSE(exif->date_time_original);

    // Cut to nothing: not even IFD0 remains for a reader opened before the cut with no prefix.
    write_far_exif_tiff(path, false, 64u << 20);
    FileReader early(path.string(), 0);
    fs::resize_file(path, 0);
    EXPECT_EQ(read_tiff_exif(early), std::nullopt);

    // Another thread cuts and regrows the file while it is read again and again.
    write_far_exif_tiff(path, false, 64u << 20);
    std::atomic<bool> done{false};
    std::thread cutter([&] {
        while (!done) {
            std::error_code ignored;
            fs::resize_file(path, 4096, ignored);
            write_far_exif_tiff(path, false, 64u << 20);
        }
    });
    for (int i = 0; i < 300; ++i) {
        const auto taken = read_date_taken(path.string());
        EXPECT_TRUE(!taken || *taken == 100u);
    }
    done = true;
    cutter.join();
}

}  // namespace
}  // namespace dupliscope
