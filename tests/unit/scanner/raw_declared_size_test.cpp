// The largest picture a RAW file's directories declare, read from its head: every image directory
// counts (the chain, sub-IFDs, the Exif pixel size), loops end, and a head of another layout
// declares nothing.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/scanner/raw_declared_size.hpp"

namespace dupliscope {
namespace {

using Bytes = std::vector<uint8_t>;
using Entry = std::array<uint32_t, 4>;  // tag, type, count, value

constexpr uint32_t kShort = 3, kLong = 4;

// A head of `size` bytes with `magic` (4 bytes), IFD0 at 8, and each directory at its offset.
struct Head {
    Bytes bytes;
    bool big_endian;

    Head(const char* magic, size_t size = 1024) : bytes(size, 0), big_endian(magic[0] == 'M') {
        for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(magic[i]);
        put(4, 8, 4);
    }
    void put(size_t at, uint32_t value, int width) {
        for (int i = 0; i < width; ++i)
            bytes[at + static_cast<size_t>(big_endian ? width - 1 - i : i)] = static_cast<uint8_t>(value >> (8 * i));
    }
    Head& ifd(size_t at, const std::vector<Entry>& entries, uint32_t next = 0) {
        put(at, static_cast<uint32_t>(entries.size()), 2);
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t e = at + 2 + 12 * i;
            put(e, entries[i][0], 2);
            put(e + 2, entries[i][1], 2);
            put(e + 4, entries[i][2], 4);
            put(e + 8, entries[i][3], entries[i][1] == kShort && entries[i][2] == 1 ? 2 : 4);
        }
        put(at + 2 + 12 * entries.size(), next, 4);
        return *this;
    }
    Head& longs(size_t at, const std::vector<uint32_t>& values) {
        for (size_t i = 0; i < values.size(); ++i) put(at + 4 * i, values[i], 4);
        return *this;
    }
};

Bytes cut(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

Entry width(uint32_t v, uint32_t type = kLong) { return {0x0100, type, 1, v}; }
Entry height(uint32_t v, uint32_t type = kLong) { return {0x0101, type, 1, v}; }

TEST(RawDeclaredSize, TheLargestDirectoryCounts) {
    const struct {
        const char* name;
        Bytes head;
        uint64_t pixels;
    } cases[] = {
        {"IFD0 alone", Head("II*\0").ifd(8, {width(64), height(64)}).bytes, 64 * 64},
        // A thumbnail in IFD0, a preview and the sensor's picture in two sub-IFDs (listed apart).
        {"sub-IFDs",
         Head("II*\0").ifd(8, {width(160), height(120), {0x014A, kLong, 2, 200}})
             .longs(200, {300, 400})
             .ifd(300, {width(640), height(424)})
             .ifd(400, {width(6032), height(4032)})
             .bytes,
         6032 * 4032},
        {"one sub-IFD, named inline",
         Head("II*\0").ifd(8, {width(160), height(120), {0x014A, kLong, 1, 300}}).ifd(300, {width(4000), height(3000)}).bytes,
         4000 * 3000},
        {"the chain", Head("II*\0").ifd(8, {width(160), height(120)}, 100).ifd(100, {}, 200).ifd(200, {width(5184), height(3456)}).bytes,
         5184 * 3456},
        {"Exif pixel size",
         Head("II*\0").ifd(8, {{0x8769, kLong, 1, 100}}).ifd(100, {{0xA002, kLong, 1, 5000}, {0xA003, kShort, 1, 4000}}).bytes,
         5000 * 4000},
        {"big-endian, short values", Head("MM\0*").ifd(8, {width(3000, kShort), height(2000, kShort)}).bytes, 3000 * 2000},
        {"Olympus header", Head("IIRO").ifd(8, {width(4000), height(3000)}).bytes, 4000 * 3000},
        {"Panasonic sensor size", Head("IIU\0").ifd(8, {{0x0002, kShort, 1, 5000}, {0x0003, kShort, 1, 3700}}).bytes,
         5000 * 3700},
        // Directories that point at each other are each read once.
        {"loops",
         Head("II*\0").ifd(8, {width(100), height(100), {0x014A, kLong, 1, 8}}, 100).ifd(100, {width(200), height(200)}, 8).bytes,
         200 * 200},
        {"a width without a height", Head("II*\0").ifd(8, {width(6000)}).bytes, 0},
        {"a directory past the head", Head("II*\0", 64).longs(4, {4096}).bytes, 0},
        {"a directory cut short", cut(Head("II*\0").ifd(8, {width(64), height(64)}).bytes, 20), 0},
        {"a JPEG", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0, 16, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0}, 0},
        {"BigTIFF", Head("II+\0").ifd(8, {width(64), height(64)}).bytes, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(largest_declared_raw_picture(c.head), c.pixels);
    }
}

}  // namespace
}  // namespace dupliscope
