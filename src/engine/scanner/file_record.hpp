#pragma once
// The record of one photo file: size, dates and pixel size.
#include <atomic>
#include <optional>
#include <string>

#include "engine/core/records.hpp"
#include "platform/file_times.hpp"

namespace dupliscope {

// Builds the record from metadata already read (none: size 0, no creation date) plus the date
// taken and the pixel size, each read from the file by its own reader.
ImageMetadata make_file_record(const std::string& path, const std::optional<FileMetadata>& metadata);

// The record of a file found by a folder walk; none when `cancel` is set before it starts.
// A file whose metadata cannot be read still gets a record.
std::optional<ImageMetadata> scan_file_record(const std::string& path, const std::atomic<bool>& cancel);

}  // namespace dupliscope
