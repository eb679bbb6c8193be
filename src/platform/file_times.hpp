#pragma once
// A file's size and creation (birth) time, read through the path with links followed.
#include <cstdint>
#include <optional>
#include <string>

namespace dupliscope {

struct FileMetadata {
    uint64_t size = 0;
    // Whole Unix seconds; absent when the file system keeps no birth time or it lies before 1970.
    std::optional<uint64_t> created;
};

// Nothing when the metadata cannot be read (missing file, no permission, broken link).
std::optional<FileMetadata> read_file_metadata(const std::string& path);

// A birth time as whole Unix seconds: the fraction is dropped, a time before the epoch is none.
std::optional<uint64_t> unix_seconds_since_epoch(int64_t seconds, uint32_t nanoseconds);

}  // namespace dupliscope
