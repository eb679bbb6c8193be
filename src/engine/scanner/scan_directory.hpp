#pragma once
// One folder scan: walk a root, keep its photo files, and build their records in parallel.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/scanner/file_identity.hpp"

namespace dupliscope {

struct DirectoryScan {
    std::vector<ImageMetadata> photos;  // in walk order
    uint64_t cloud_skipped = 0;         // photo files that are only cloud placeholders
    // Photo files whose path is not valid UTF-8: such a path can be neither stored as text nor
    // shown to the page, so the file is left out.
    uint64_t invalid_path_skipped = 0;
    // Photo files already taken under an earlier path (a hard link, or a file met again through a
    // link or a mount): one file is one photo, or a photo would be offered as its own duplicate.
    uint64_t duplicate_skipped = 0;
};

inline constexpr uint64_t kWalkCancelCheckInterval = 500;  // walk entries between cancel checks
inline constexpr size_t kFileRecordChunk = 100;            // records built per parallel chunk

// Never fails: unreadable parts are skipped and a missing root gives an empty result. When
// `cancel` is found set the result is empty, and the caller, which reads the flag again, drops it.
// Each file and folder is taken once, under the first path that reached it in walk order; `seen`
// carries that memory across the roots of one scan (without it, this walk keeps its own). Only
// regular files become photos: anything else under a photo's name is skipped.
DirectoryScan scan_directory(const std::string& root, const std::atomic<bool>& cancel,
                             const std::vector<std::string>& exclusions, SeenFiles* seen = nullptr);

}  // namespace dupliscope
