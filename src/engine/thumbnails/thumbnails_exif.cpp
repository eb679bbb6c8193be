#include <algorithm>
#include <string_view>

#include "engine/heic/exif_thumbnail_tags.hpp"
#include "engine/heic/read_only_file.hpp"
#include "engine/thumbnails/thumbnails.hpp"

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

bool starts_with(std::span<const uint8_t> bytes, std::string_view magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// The TIFF block of a JPEG's first APP1 Exif segment or of a TIFF-based file, as far as the head
// holds it; nothing for other containers.
std::optional<std::vector<uint8_t>> tiff_block_in_head(std::span<const uint8_t> head) {
    if (starts_with(head, std::string_view("II*\0", 4)) || starts_with(head, std::string_view("MM\0*", 4)))
        return std::vector<uint8_t>(head.begin(), head.end());
    if (!starts_with(head, "\xFF\xD8")) return std::nullopt;
    size_t p = 2;
    while (head.size() - p >= 4 && head[p] == 0xFF) {
        const uint8_t marker = head[p + 1];
        if (marker == 0xFF) {  // fill byte
            ++p;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // scan data or the end: no Exif
        const size_t length = size_t{head[p + 2]} << 8 | head[p + 3];
        if (length < 2) break;
        if (marker == 0xE1 && length >= 8 && starts_with(head.subspan(p + 4), std::string_view("Exif\0\0", 6))) {
            const size_t end = std::min(head.size(), p + 2 + length);
            if (p + 10 > end) break;
            return std::vector<uint8_t>(head.begin() + static_cast<ptrdiff_t>(p + 10),
                                        head.begin() + static_cast<ptrdiff_t>(end));
        }
        p += 2 + length;
        if (p >= head.size()) break;
    }
    return std::nullopt;
}

// The thumbnail's tags. The TIFF block of a JPEG or TIFF is read by our own walk of its image
// directories; other containers go to Exiv2 whole.
std::expected<ExifThumbnailTags, std::string> thumbnail_tags(std::span<const uint8_t> head) {
    if (auto block = tiff_block_in_head(head)) {
        if (auto tags = read_tiff_thumbnail_tags(*block)) return tags;
    }
    return read_container_thumbnail_tags(head);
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

        const auto tags = thumbnail_tags(head);
        if (!tags || !tags->offset || !tags->length) return std::nullopt;
        if (*tags->length < 1 || *tags->length > kMaxExifThumbnailBytes) return std::nullopt;

        thumbnail.resize(*tags->length);
        if (!file->read_exact(tiff_base(head) + *tags->offset, thumbnail)) return std::nullopt;
    }  // the file is closed before the next source runs
    if (thumbnail.size() < 2 || thumbnail[0] != 0xFF || thumbnail[1] != 0xD8) return std::nullopt;
    return normalize_thumbnail_jpeg(std::move(thumbnail));
}

}  // namespace dupliscope
