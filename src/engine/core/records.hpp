#pragma once
// The records that cross between the backend and the page, and the payloads of the progress
// events. Their JSON forms live in records_json.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dupliscope {

// One photo as the page sees it. `path` holds the file-system bytes, which need not be UTF-8.
struct ImageMetadata {
    std::string path;
    std::string name;
    uint64_t size = 0;
    std::optional<uint64_t> date_taken;
    std::optional<uint64_t> date_created;
    uint32_t width = 0;
    uint32_t height = 0;
    bool selected = false;

    bool operator==(const ImageMetadata&) const = default;
};

struct DuplicateGroup {
    std::string hash_key;
    std::vector<ImageMetadata> photos;

    bool operator==(const DuplicateGroup&) const = default;
};

// A full `photos` row.
struct PhotoRecord {
    ImageMetadata metadata;
    std::optional<std::string> file_hash;
    std::optional<std::string> ahash_hex;
    std::optional<std::string> histogram;
};

struct ScanMetadata {
    int64_t scan_date = 0;
    std::string scan_type;
    std::string scan_mode;
};

struct ActionHistoryEntry {
    int64_t id = 0;
    std::string action_type;
    int64_t file_count = 0;
    int64_t success_count = 0;
    int64_t failed_count = 0;
    std::optional<std::string> destination;
    int64_t timestamp = 0;
    std::optional<std::string> scan_type;
    std::optional<std::string> scan_mode;
};

struct UpdateInfo {
    bool update_available = false;
    std::string current_version;
    std::string latest_version;
    std::string download_url;
    std::string platform;
};

// One file's outcome of a hashing run; an empty text stands for a hash that was not computed.
struct HashResult {
    std::string path;
    std::string file_hash;
    std::string ahash_hex;
    std::string histogram;
};

// One fingerprinted row, the input of the similarity search.
struct HashedPhoto {
    std::string path;
    std::string ahash_hex;
    std::string histogram;
    ImageMetadata metadata;
};

struct ScanProgress {
    std::string current_folder;
    uint64_t folder_index = 0;
    uint64_t total_folders = 0;
    uint64_t images_found = 0;
};

struct CatalogScanProgress {
    std::string phase;
    uint64_t processed = 0;
    uint64_t total = 0;
    uint64_t verified = 0;
    uint64_t missing = 0;
    uint64_t cloud_skipped = 0;
};

struct HashProgress {
    uint64_t processed = 0;
    uint64_t total = 0;
    double percentage = 0;
};

struct SimilarityProgress {
    std::string phase;
    uint8_t percentage = 0;
    uint64_t pairs_found = 0;
};

struct FileOpProgress {
    uint64_t processed = 0;
    uint64_t total = 0;
    std::string current_file;
};

}  // namespace dupliscope
