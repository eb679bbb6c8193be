#include <algorithm>
#include <string_view>

#include "app/thumbnails.hpp"
#include "engine/heic/exif_thumbnail_tags.hpp"
#include "engine/heic/read_only_file.hpp"

namespace dupliscope {

namespace {

// Offsets in a JPEG's Exif block count from the TIFF header right after "Exif\0\0"; in a bare
// TIFF they count from the start of the file.
uint64_t tiff_base(std::span<const uint8_t> head) {
    static constexpr std::string_view kExifHeader("Exif\0\0", 6);
    const auto it = std::search(head.begin(), head.end(), kExifHeader.begin(), kExifHeader.end());
    if (it == head.end()) return 0;
    return static_cast<uint64_t>(it - head.begin()) + kExifHeader.size();
}

}  // namespace

std::optional<JpegResult> exif_head_thumbnail(const std::filesystem::path& path) {
    JpegBytes thumbnail;
    {
        auto file = ReadOnlyFile::open(path);
        if (!file) return std::nullopt;
        std::vector<uint8_t> head(kExifHeadBytes, 0);
        const auto got = file->read_once(0, head);
        head.resize(got.value_or(0));

        const auto tags = read_container_thumbnail_tags(head);
        if (!tags || !tags->offset || !tags->length) return std::nullopt;
        if (*tags->length < 1 || *tags->length > kMaxExifThumbnailBytes) return std::nullopt;

        thumbnail.resize(*tags->length);
        if (!file->read_exact(tiff_base(head) + *tags->offset, thumbnail)) return std::nullopt;
    }  // the file is closed before the next source runs
    if (thumbnail.size() < 2 || thumbnail[0] != 0xFF || thumbnail[1] != 0xD8) return std::nullopt;
    return normalize_thumbnail_jpeg(std::move(thumbnail));
}

}  // namespace dupliscope
