#pragma once
// The record of one photo file: size, dates and pixel size.
#include <atomic>
#include <optional>
#include <string>

#include "engine/core/records.hpp"
#include "engine/scanner/file_identity.hpp"
#include "platform/file_times.hpp"

namespace dupliscope {

// What opening a path found: a regular file (its metadata and identity), nothing readable there, or
// something that is no photo file at all (a folder, FIFO, device or socket, links followed).
struct FileFacts {
    enum class Kind { regular, missing, special };
    Kind kind = Kind::missing;
    FileMetadata metadata;
    FileIdentity identity;
};

// Opens without blocking and reads the metadata from the open file, so a FIFO swapped in under a
// photo's name is seen for what it is and never read.
FileFacts read_file_facts(const std::string& path);

// A photo file's record with the identity of the file it was read from (none when it vanished).
struct PhotoFile {
    ImageMetadata record;
    std::optional<FileIdentity> identity;
};

// Builds the record from metadata already read (none: size 0, no creation date) plus the date
// taken and the pixel size, each read from the file by its own reader.
ImageMetadata make_file_record(const std::string& path, const std::optional<FileMetadata>& metadata);

// The record of a file found by a folder walk; none when `cancel` is set before it starts or the
// path no longer names a regular file. A file that vanished still gets a record (size 0).
std::optional<PhotoFile> scan_photo_file(const std::string& path, const std::atomic<bool>& cancel);
std::optional<ImageMetadata> scan_file_record(const std::string& path, const std::atomic<bool>& cancel);

}  // namespace dupliscope
