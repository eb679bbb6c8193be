#include "engine/scanner/tiff_exif.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/scanner/date_taken.hpp"
#include "scanner_fixtures.hpp"
#include "support/test_support.hpp"
#include "unit/heic/heif_fixture.hpp"

// Exiv2 writes the camera-style blocks below, as the tools that write real photos' Exif do.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace dupliscope {
namespace {

namespace fs = std::filesystem;
using testing::ascii_tag;
using testing::ByteVec;
using testing::IfdEntry;
using testing::put_be;
using testing::put_bytes;
using testing::put_le;
using testing::put_text;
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


// A block as a camera and the usual Exif writers lay it out: IFD0 (maker, model, resolution, an XMP
// packet, the file's DateTime), the Exif sub-IFD (exposure, the two dates, sub-seconds, pixel size,
// a comment), GPS, and IFD1 with a thumbnail.
ByteVec camera_block(Exiv2::ByteOrder order, const std::string& original, bool original_is_ascii) {
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Canon";
    exif["Exif.Image.Model"] = "Canon EOS 5D Mark IV";
    exif["Exif.Image.Orientation"] = uint16_t(1);
    exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(72, 1);
    exif["Exif.Image.Software"] = "Firmware Version 1.0.4";
    exif["Exif.Image.DateTime"] = "2019:07:14 10:00:00";
    Exiv2::DataValue xmp(Exiv2::unsignedByte);
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    xmp.read(reinterpret_cast<const Exiv2::byte*>(packet.data()), static_cast<long>(packet.size()));
    exif.add(Exiv2::ExifKey("Exif.Image.XMLPacket"), &xmp);
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(400);
    if (original_is_ascii) {
        exif["Exif.Photo.DateTimeOriginal"] = original;
    } else {
        Exiv2::DataValue undefined(Exiv2::undefined);
        undefined.read(reinterpret_cast<const Exiv2::byte*>(original.data()), static_cast<long>(original.size()));
        exif.add(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"), &undefined);
    }
    exif["Exif.Photo.DateTimeDigitized"] = "2019:07:14 09:29:59";
    exif["Exif.Photo.SubSecTimeOriginal"] = "25";
    exif["Exif.Photo.UserComment"] = "charset=Ascii holiday";
    exif["Exif.Photo.PixelXDimension"] = uint32_t(6720);
    exif["Exif.Photo.PixelYDimension"] = uint16_t(4480);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = "52/1 31/1 0/1";
    const ByteVec thumbnail = testing::fake_jpeg(300);
    Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail.data(), static_cast<long>(thumbnail.size()));
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order, exif);
    return blob;
}

std::string jpeg_with(std::span<const uint8_t> block) {
    const std::string jpeg = testing::encode_test_jpeg(16, 8);
    ByteVec segment{0xFF, 0xE1};
    put_be(segment, 2 + 6 + block.size(), 2);
    put_text(segment, std::string_view("Exif\0\0", 6));
    put_bytes(segment, block);
    return jpeg.substr(0, 2) + testing::as_text(segment) + jpeg.substr(2);
}

uint32_t crc32_of(std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

// The eXIf chunk right after IHDR, as PNG writers place it.
std::string png_with(std::span<const uint8_t> block) {
    const std::string png = testing::encode_test_png(16, 8);
    ByteVec chunk;
    put_be(chunk, block.size(), 4);
    put_text(chunk, "eXIf");
    put_bytes(chunk, block);
    put_be(chunk, crc32_of(std::span(chunk).subspan(4)), 4);
    const size_t after_ihdr = 8 + 8 + 13 + 4;
    return png.substr(0, after_ihdr) + testing::as_text(chunk) + png.substr(after_ihdr);
}

std::string webp_with(std::span<const uint8_t> block) {
    std::string webp = testing::encode_test_webp(16, 8);
    ByteVec chunk;
    put_text(chunk, "EXIF");
    put_le(chunk, block.size(), 4);
    put_bytes(chunk, block);
    if (block.size() % 2 != 0) chunk.push_back(0);
    webp += testing::as_text(chunk);
    const uint32_t riff = static_cast<uint32_t>(webp.size() - 8);
    for (int i = 0; i < 4; ++i) webp[4 + i] = static_cast<char>(riff >> (8 * i));
    return webp;
}

std::string heic_with(std::span<const uint8_t> block) { return testing::as_text(testing::heif_file(testing::exif_item(block))); }

// Camera-style blocks in both byte orders and in each container that carries one: the dates and
// sizes are the ones these blocks have always given.
TEST(ExifBlockReader, ReadsCameraBlocksInEachContainerAndByteOrder) {
    testing::TempDir dir;
    struct Case {
        std::string original;
        bool ascii;
        std::optional<uint64_t> taken;
    };
    const Case cases[] = {
        {"2019:07:14 09:30:00", true, 1563096600},
        {"\"2019-07-14 09:30:00\"", true, 1563096600},  // quoted, with dashes
        {"2019:07:14 09:30:00.25", true, 1563096600},  // sub-seconds appended
        {"    :  :     :  :  ", true, std::nullopt},  // a camera whose clock was never set
        {"2019:07:14 09:30:00", false, std::nullopt},  // not an ASCII field
    };
    const struct {
        const char* extension;
        std::string (*wrap)(std::span<const uint8_t>);
    } containers[] = {{"jpg", jpeg_with}, {"png", png_with}, {"webp", webp_with}, {"heic", heic_with}};
    int n = 0;
    for (auto order : {Exiv2::littleEndian, Exiv2::bigEndian}) {
        for (const auto& c : cases) {
            const ByteVec block = camera_block(order, c.original, c.ascii);
            for (const auto& container : containers) {
                const auto path = dir / (std::to_string(n++) + "." + container.extension);
                testing::write_bytes(path, container.wrap(block));
                const std::string name = path.filename().string() + " " + c.original;
                EXPECT_EQ(read_date_taken(path.string()), c.taken) << name;
                const auto exif = read_exif_summary(path.string());
                ASSERT_TRUE(exif) << name;
                ASSERT_TRUE(exif->date_time && exif->date_time_digitized) << name;
                EXPECT_EQ(exif->date_time->text, "2019:07:14 10:00:00") << name;
                EXPECT_EQ(exif->date_time_digitized->text, "2019:07:14 09:29:59") << name;
                EXPECT_EQ(exif->pixel_x_dimension, 6720u) << name;
                EXPECT_EQ(exif->pixel_y_dimension, 4480u) << name;
                EXPECT_EQ(exif->image_width, std::nullopt) << name;
            }
        }
    }
}

// A little-endian block of `ifds` with `tail` behind them (values by offset point into it).
ByteVec block_of(const std::vector<std::vector<IfdEntry>>& ifds, std::string_view tail) {
    const ByteVec text(tail.begin(), tail.end());
    return testing::tiff_block(ifds, text);
}

// The rules an Exif block's directories are read by, each shown on the smallest block that has it.
TEST(ExifBlockReader, BlockRules) {
    const uint32_t tail = 8 + 2 + 12 * 3 + 4;  // the tail's offset behind one IFD of three entries
    const auto at_tail = [](uint16_t tag, uint16_t type, uint32_t count) { return IfdEntry{tag, type, count, testing::kAtTail}; };
    std::vector<IfdEntry> many(kMaxExifBlockDirectoryEntries, IfdEntry{0x0100, 3, 1, 7});
    std::vector<IfdEntry> too_many(kMaxExifBlockDirectoryEntries + 1, IfdEntry{0x0100, 3, 1, 7});

    // A directory of more entries than the cap is not read; one at the cap is.
    EXPECT_EQ(read_exif_block(block_of({too_many}, "")), std::nullopt);
    ASSERT_TRUE(read_exif_block(block_of({many}, "")));
    EXPECT_EQ(read_exif_block(block_of({many}, ""))->image_width, 7u);

    // A text ends at its first NUL; trailing NULs go too.
    auto s = read_exif_block(block_of({{at_tail(0x0132, 2, 24), {0x0100, 3, 1, 1}, {0x0101, 3, 1, 2}}},
                                      std::string_view("2001:02:03 04:05:6\0junk\0\0", 24)));
    ASSERT_TRUE(s && s->date_time);
    EXPECT_EQ(s->date_time->text, "2001:02:03 04:05:6");

    // A directory cut short by the block's end keeps the entries that fit.
    ByteVec cut = block_of({{{0x0100, 3, 1, 5}, {0x0101, 3, 1, 6}, {0x0132, 2, 20, tail}}}, "");
    cut.resize(8 + 2 + 12 * 2 + 5);
    s = read_exif_block(cut);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->image_width, 5u);
    EXPECT_EQ(s->image_length, 6u);

    // A value lying past the block's end, or on its header, is absent.
    s = read_exif_block(block_of({{at_tail(0x0132, 2, 20), {0x0100, 4, 2, 0}, {0x0101, 4, 2, 0}}}, "2001:02:03 04:05:0"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->date_time, std::nullopt);
    EXPECT_EQ(s->image_width, std::nullopt);

    // Every Exif pointer of IFD0 names a directory, each visited once and never IFD0 itself; a tag
    // comes from the first directory that holds it. The first pointer here is of the wrong type.
    const uint32_t exif_at = 8 + 2 + 12 * 4 + 4;
    const ByteVec pointers = testing::tiff_block(
        {{{0x8769, 3, 1, exif_at}, {0x8769, 4, 1, 8}, {0x8769, 4, 1, exif_at}, {0x9003, 2, 4, 0x00303931}},
         {{0xA002, 3, 1, 640}, {0xA003, 4, 1, 480}}},
        {});
    s = read_exif_block(pointers);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->pixel_x_dimension, 640u);
    EXPECT_EQ(s->pixel_y_dimension, 480u);
    EXPECT_EQ(s->date_time_original, std::nullopt);  // IFD0's entry is not the Exif directory's

    // Entries pointing at one large value: each text is read once, and no further than the cap.
    std::vector<IfdEntry> overlapping;
    for (uint16_t tag : {0x0132, 0x0100, 0x0101, 0x010F, 0x0110, 0x0131}) overlapping.push_back(at_tail(tag, 2, 1 << 20));
    std::string value(1 << 20, 'x');
    value.replace(0, 19, "2001:02:03 04:05:06");
    s = read_exif_block(block_of({overlapping}, value));
    ASSERT_TRUE(s && s->date_time);
    EXPECT_EQ(s->date_time->text.size(), kMaxExifTextBytes);
    EXPECT_EQ(date_text_of(*s->date_time), "2001:02:03 04:05:06");
}

}  // namespace
}  // namespace dupliscope
