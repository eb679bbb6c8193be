#pragma once
// The marker segments of a JPEG file up to the start of its scan data, read through a FileReader.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "engine/scanner/file_reader.hpp"

namespace dupliscope {

struct JpegSegment {
    uint8_t marker;           // the byte after 0xFF
    uint64_t payload_offset;  // first byte after the two length bytes
    uint32_t payload_length;  // the length field minus its own two bytes
};

// A walk gives up after this many segments: real files have a few dozen before their scan data.
inline constexpr size_t kMaxJpegSegments = 4096;
// Fill bytes and markers without a length, in a row: encoders write a few at most, so a longer
// run is not a JPEG header.
inline constexpr size_t kMaxJpegMarkersWithoutSegment = 64;

// Calls `visit` for each segment from the start of the file on, the start-of-scan segment last.
// `visit` answers false to stop early. Answers the offset just past the start-of-scan segment, or
// nothing when the walk stopped early, or the file ended, broke or went past the limits above
// first. A segment is only visited when its payload lies wholly inside the file.
std::optional<uint64_t> walk_jpeg_segments(FileReader& file, const std::function<bool(const JpegSegment&)>& visit);

}  // namespace dupliscope
