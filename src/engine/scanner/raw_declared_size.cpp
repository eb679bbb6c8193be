/*
 * Walks the directories of a TIFF-structured head with a work list and keeps the largest width
 * times height found. The free function checks byte order and magic, then passes the first
 * directory's offset to the walker; each directory visited may push further offsets, and the last
 * one pushed is taken first. Offsets come straight from the file, and u16 and u32 check nothing
 * themselves, so a range has to pass fits before it is read.
 */
#include "engine/scanner/raw_declared_size.hpp"

#include <algorithm>
#include <vector>

#include "engine/core/tiff_types.hpp"

namespace dupliscope {

namespace {

constexpr uint16_t kImageWidth = 0x0100;
constexpr uint16_t kImageLength = 0x0101;
constexpr uint16_t kPanasonicSensorWidth = 0x0002;
constexpr uint16_t kPanasonicSensorHeight = 0x0003;
constexpr uint16_t kPixelXDimension = 0xA002;
constexpr uint16_t kPixelYDimension = 0xA003;
// Real files hold a handful of directories of a few dozen entries each.
constexpr size_t kMostDirectories = 64;
constexpr size_t kMostEntries = 512;
constexpr uint32_t kMostSubIfds = 16;

class SizeWalk {
public:
    SizeWalk(std::span<const uint8_t> head, bool big_endian) : head_(head), big_endian_(big_endian) {}

    uint64_t largest(uint32_t ifd0) {
        std::vector<uint32_t> pending{ifd0};
        while (!pending.empty() && visited_.size() < kMostDirectories) {
            const uint32_t at = pending.back();
            pending.pop_back();
            // Offset 0 ends a chain, and the visited list breaks loops between directories. An
            // offset outside the head still uses up one of the 64 visits, though visit returns at
            // once for it.
            if (at == 0 || std::ranges::find(visited_, at) != visited_.end()) continue;
            visited_.push_back(at);
            visit(at, pending);
        }
        return largest_;
    }

private:
    // Subtracting after the first test, instead of adding the two values, keeps a huge offset from
    // wrapping around.
    bool fits(uint64_t at, uint64_t bytes) const { return at <= head_.size() && head_.size() - at >= bytes; }
    uint16_t u16(size_t at) const {
        return big_endian_ ? uint16_t(head_[at] << 8 | head_[at + 1]) : uint16_t(head_[at + 1] << 8 | head_[at]);
    }
    uint32_t u32(size_t at) const {
        return big_endian_ ? uint32_t{u16(at)} << 16 | u16(at + 2) : uint32_t{u16(at + 2)} << 16 | u16(at);
    }
    // The first value of a SHORT or LONG entry, which lies in the entry itself.
    uint32_t size_value(size_t entry) const {
        // An entry holds its tag at byte 0, type at 2, count at 4 and value at 8. Another type
        // than 3 or 4, or a count of 0, gives 0 and so adds no area.
        const uint16_t type = u16(entry + 2);
        if (u32(entry + 4) == 0) return 0;
        return type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : 0;
    }

    void visit(uint32_t at, std::vector<uint32_t>& pending) {
        if (!fits(at, 2)) return;
        const size_t entries = u16(at);
        // Entries take 12 bytes each after the two-byte count: 10 entries at offset 8 fill bytes
        // 10 to 129, and the next directory's offset follows at 130. A table cut off by the end of
        // the head is dropped whole.
        if (entries > kMostEntries || !fits(at + 2, 12 * uint64_t{entries})) return;
        uint64_t width = 0, height = 0, exif_width = 0, exif_height = 0;
        for (size_t i = 0; i < entries; ++i) {
            const size_t entry = at + 2 + 12 * i;
            const uint16_t tag = u16(entry);
            if (tag == kImageWidth || tag == kPanasonicSensorWidth) width = std::max<uint64_t>(width, size_value(entry));
            else if (tag == kImageLength || tag == kPanasonicSensorHeight) height = std::max<uint64_t>(height, size_value(entry));
            else if (tag == kPixelXDimension) exif_width = size_value(entry);
            else if (tag == kPixelYDimension) exif_height = size_value(entry);
            else if (tag == kTiffExifIfdTag) pending.push_back(u32(entry + 8));
            else if (tag == kTiffSubIfdsTag) sub_ifds(entry, pending);
        }
        // Width and height are paired only within one directory, and a missing one leaves a
        // product of 0. Both factors fit in 32 bits, so the 64-bit product cannot overflow.
        largest_ = std::max({largest_, width * height, exif_width * exif_height});
        if (fits(at + 2 + 12 * uint64_t{entries}, 4)) pending.push_back(u32(at + 2 + 12 * entries));
    }

    void sub_ifds(size_t entry, std::vector<uint32_t>& pending) const {
        const uint32_t count = std::min(u32(entry + 4), kMostSubIfds);
        // One offset fits in the entry's value field itself; with more, that field points to a
        // list of them.
        if (count == 1) {
            pending.push_back(u32(entry + 8));
            return;
        }
        const uint32_t list = u32(entry + 8);
        for (uint32_t i = 0; i < count && fits(list + 4 * uint64_t{i}, 4); ++i) pending.push_back(u32(list + 4 * i));
    }

    std::span<const uint8_t> head_;
    bool big_endian_;
    uint64_t largest_ = 0;
    std::vector<uint32_t> visited_;
};

}  // namespace

uint64_t largest_declared_raw_picture(std::span<const uint8_t> head) {
    if (head.size() < 8 || head[0] != head[1] || (head[0] != 'I' && head[0] != 'M')) return 0;
    const bool big_endian = head[0] == 'M';
    SizeWalk walk(head, big_endian);
    // The bytes 49 49 2A 00 08 00 00 00 are little-endian and give magic 42 and a first directory
    // at offset 8.
    const uint16_t magic = big_endian ? uint16_t(head[2] << 8 | head[3]) : uint16_t(head[3] << 8 | head[2]);
    // TIFF, Olympus (ORF) and Panasonic (RW2) headers.
    if (magic != 42 && magic != 0x4F52 && magic != 0x5352 && magic != 0x55) return 0;
    const uint32_t ifd0 = big_endian ? uint32_t{head[4]} << 24 | uint32_t{head[5]} << 16 | uint32_t{head[6]} << 8 | head[7]
                                     : uint32_t{head[7]} << 24 | uint32_t{head[6]} << 16 | uint32_t{head[5]} << 8 | head[4];
    return walk.largest(ifd0);
}

}  // namespace dupliscope
