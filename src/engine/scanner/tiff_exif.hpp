#pragma once
// The Exif tags a scan needs, read from a TIFF structure by our own bounded reader: a file that is
// itself one (TIFF, and the TIFF-based RAW files), or the Exif block a JPEG, PNG, WebP or HEIF
// file carries. Only IFD0 and its Exif sub-IFD are visited, and of them only the entries the
// summary names: no image data, maker notes, XMP or IPTC packet is ever read, and every value
// read is capped. A file is read through positioned reads, so one that shrinks meanwhile is a
// failed read.
#include <cstdint>
#include <optional>
#include <span>

#include "engine/scanner/exif_summary.hpp"
#include "engine/scanner/file_reader.hpp"

namespace dupliscope {

// A text value declared longer than this is skipped unread: a date is 20 bytes.
inline constexpr uint64_t kMaxExifTextBytes = 64 * 1024;
// An Exif block's directory of more entries than this is not read (real ones hold a few dozen).
inline constexpr size_t kMaxExifBlockDirectoryEntries = 256;

// Nothing when the header or IFD0 cannot be read; a tag that is absent, of another type or whose
// value lies outside the file stays absent.
std::optional<ExifSummary> read_tiff_exif(FileReader& file);

// The same tags from an Exif block in memory (TIFF header first, offsets counted from it). Besides
// the file reader's rules: a directory of more than kMaxExifBlockDirectoryEntries entries is not
// read, one cut short by the block's end keeps its whole entries, a text ends at its first NUL,
// and an Exif sub-IFD placed on IFD0 is not read twice. Nothing when the header is not a TIFF
// header or IFD0 holds no entry.
std::optional<ExifSummary> read_exif_block(std::span<const uint8_t> block);

}  // namespace dupliscope
