#include "engine/scanner/file_record.hpp"

#include "engine/core/utf8.hpp"
#include "engine/scanner/date_taken.hpp"
#include "engine/scanner/file_types.hpp"
#include "engine/scanner/image_dimensions.hpp"

namespace dupliscope {

ImageMetadata make_file_record(const std::string& path, const std::optional<FileMetadata>& metadata) {
    ImageMetadata record;
    record.path = path;
    auto name = file_name_of(path);
    record.name = name && is_valid_utf8(*name) ? std::string(*name) : std::string("unknown");
    if (metadata) {
        record.size = metadata->size;
        record.date_created = metadata->created;
    }
    record.date_taken = read_date_taken(path);
    const auto [width, height] = read_image_dimensions(path);
    record.width = width;
    record.height = height;
    record.selected = false;
    return record;
}

std::optional<ImageMetadata> scan_file_record(const std::string& path, const std::atomic<bool>& cancel) {
    if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
    return make_file_record(path, read_file_metadata(path));
}

}  // namespace dupliscope
