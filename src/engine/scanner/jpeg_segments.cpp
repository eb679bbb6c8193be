/*
 * Hops from marker to marker by adding each segment's length to the position, so payloads are
 * skipped unread here and the walk ends where the scan data begins.
 */
#include "engine/scanner/jpeg_segments.hpp"

namespace dupliscope {

std::optional<uint64_t> walk_jpeg_segments(FileReader& file, const std::function<bool(const JpegSegment&)>& visit) {
    auto soi = file.read(0, 2);
    if (!soi || (*soi)[0] != 0xFF || (*soi)[1] != 0xD8) return std::nullopt;
    uint64_t pos = 2;
    size_t segments = 0;
    size_t markers_in_a_row = 0;
    while (segments < kMaxJpegSegments) {
        auto mark = file.read(pos, 2);
        if (!mark || (*mark)[0] != 0xFF) return std::nullopt;
        const uint8_t marker = (*mark)[1];
        const bool fill = marker == 0xFF;
        const bool without_length = (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01;
        if (fill || without_length) {
            if (++markers_in_a_row > kMaxJpegMarkersWithoutSegment) return std::nullopt;
            // A fill byte advances by one, so its second FF is read again as the first byte of the
            // next pair: FF FF E1 is seen as FF FF, then as FF E1.
            pos += fill ? 1 : 2;
            continue;
        }
        pos += 2;
        if (marker == 0xD9) return std::nullopt;  // end of image
        auto header = file.read(pos, 2);
        if (!header) return std::nullopt;
        const uint32_t length = uint32_t((*header)[0]) << 8 | (*header)[1];
        // The length includes its own two bytes: 00 10 means 16, a payload of 14 starting at pos +
        // 2.
        if (length < 2 || length > file.size() - pos) return std::nullopt;
        markers_in_a_row = 0;
        ++segments;
        if (!visit(JpegSegment{marker, pos + 2, length - 2})) return std::nullopt;
        pos += length;
        if (marker == 0xDA) return pos;
    }
    return std::nullopt;
}

}  // namespace dupliscope
