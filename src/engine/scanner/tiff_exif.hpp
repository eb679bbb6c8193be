#pragma once
// The Exif tags a scan needs, read from a file that is itself a TIFF structure (TIFF, and the
// TIFF-based RAW files): only IFD0 and its Exif sub-IFD are visited, through positioned reads, so
// neither the image data nor any other directory is ever read, and a file that shrinks meanwhile
// is a failed read.
#include <optional>

#include "engine/scanner/exif_summary.hpp"
#include "engine/scanner/file_reader.hpp"

namespace dupliscope {

// Nothing when the header or IFD0 cannot be read; a tag that is absent, of another type or whose
// value lies outside the file stays absent.
std::optional<ExifSummary> read_tiff_exif(FileReader& file);

}  // namespace dupliscope
