#pragma once
// Turning the photo paths listed by another application's catalog into photo records: the files
// that exist and are on this machine get a record; the others are only counted.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/scanner/file_record.hpp"

namespace dupliscope {

struct CatalogVerification {
    std::vector<ImageMetadata> photos;  // in input order
    uint64_t verified = 0;              // always photos.size()
    uint64_t missing = 0;               // paths that name no readable regular file
    uint64_t cloud_skipped = 0;         // present, but not locally available
    // Paths that are not valid UTF-8 cannot be stored or sent to the page, and a path holding a NUL
    // names another file than its text; both are skipped here.
    uint64_t invalid_path_skipped = 0;
    // Paths naming a file already taken under an earlier path of the list (the same path twice,
    // another spelling of it, a link or a hard link): one file is stored once, under its first path.
    uint64_t duplicate_skipped = 0;
};

// Paths are processed in chunks of 500 on the data-parallel pool; `cancel` is read at the start of
// each chunk, and a set flag ends the call with an empty result (which the caller discards). A
// text listed again counts as its first listing did, without another look at the disk, and a file
// already taken is known by its identity before its contents are read.
CatalogVerification verify_catalog_paths(const std::vector<std::string>& paths,
                                         const std::atomic<bool>& cancel);

// The record of one catalog path, or nothing with `missing` or `cloud` raised by one. A path that
// names something other than a regular file (a FIFO, a device, a folder) counts as missing and is
// never opened for reading.
std::optional<PhotoFile> catalog_file_record(const std::string& path, std::atomic<uint64_t>& missing,
                                             std::atomic<uint64_t>& cloud);

}  // namespace dupliscope
