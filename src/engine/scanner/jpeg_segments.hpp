#pragma once
// The marker segments of a JPEG file up to the start of its scan data, read through a FileReader.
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

// Calls `visit` for each segment from the start of the file on, the start-of-scan segment last.
// `visit` answers false to stop early. Answers the offset just past the start-of-scan segment, or
// nothing when the walk stopped early or the file ended or broke first.
std::optional<uint64_t> walk_jpeg_segments(FileReader& file, const std::function<bool(const JpegSegment&)>& visit);

}  // namespace dupliscope
