#pragma once
// JSON forms of the shared records: compact objects, members in declaration order, every member
// present, absent optionals as null.
#include <expected>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/json.hpp"
#include "engine/core/records.hpp"

namespace dupliscope {

// Thrown when a record cannot be written, e.g. a path that is not valid UTF-8. Command answers
// turn it into "JSON error: " followed by the message.
class JsonWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kInvalidPathUtf8 = "path contains invalid UTF-8 characters";

Json to_json(const ImageMetadata& m);
Json to_json(const DuplicateGroup& g);
Json to_json(const PhotoRecord& r);
Json to_json(const ScanMetadata& m);
Json to_json(const ActionHistoryEntry& e);
Json to_json(const UpdateInfo& u);
Json to_json(const ScanProgress& p);
Json to_json(const CatalogScanProgress& p);
Json to_json(const HashProgress& p);
Json to_json(const SimilarityProgress& p);
Json to_json(const FileOpProgress& p);

template <class T>
Json to_json(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

// A text member that must be valid UTF-8 (paths, names).
Json path_text(const std::string& path);

// Readers of the records the page sends back. The error texts describe the first problem found.
std::expected<ImageMetadata, std::string> read_image_metadata(const Json& value);
std::expected<DuplicateGroup, std::string> read_duplicate_group(const Json& value);
std::expected<std::vector<DuplicateGroup>, std::string> read_duplicate_groups(const Json& value);

// Describes a JSON value the way the reader's errors name it: `string "abc"`, `integer `5``, ...
std::string describe_json_value(const Json& value);

}  // namespace dupliscope
