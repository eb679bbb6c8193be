#pragma once
// Turning the photo paths listed by another application's catalog into photo records: the files
// that exist and are on this machine get a record; the others are only counted.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/records.hpp"

namespace dupliscope {

struct CatalogVerification {
    std::vector<ImageMetadata> photos;  // in input order
    uint64_t verified = 0;              // always photos.size()
    uint64_t missing = 0;               // paths whose file metadata cannot be read
    uint64_t cloud_skipped = 0;         // present, but not locally available
    // Paths that are not valid UTF-8 cannot be stored or sent to the page; they are skipped here.
    uint64_t invalid_path_skipped = 0;
};

// Paths are processed in chunks of 500 on the data-parallel pool; `cancel` is read at the start of
// each chunk, and a set flag ends the call with an empty result (which the caller discards).
CatalogVerification verify_catalog_paths(const std::vector<std::string>& paths, const std::atomic<bool>& cancel);

// The record of one catalog path, or nothing with `missing` or `cloud` raised by one.
std::optional<ImageMetadata> catalog_file_record(const std::string& path, std::atomic<uint64_t>& missing,
                                                 std::atomic<uint64_t>& cloud);

}  // namespace dupliscope
