#include <algorithm>
#include <string_view>

#include "engine/hasher/file_kinds.hpp"
#include "engine/heic/exif_thumbnail_tags.hpp"
#include "engine/heic/heic_exif_thumbnail.hpp"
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

// Compared as bytes: a char above 0x7F is negative where it is signed.
bool starts_with(std::span<const uint8_t> bytes, std::string_view magic) {
    return bytes.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin(),
                      [](char m, uint8_t b) { return static_cast<uint8_t>(m) == b; });
}

bool is_tiff_head(std::span<const uint8_t> head) {
    return starts_with(head, std::string_view("II*\0", 4)) || starts_with(head, std::string_view("MM\0*", 4));
}

bool is_jpeg_head(std::span<const uint8_t> head) { return starts_with(head, "\xFF\xD8"); }

// The TIFF block of a JPEG's first APP1 Exif segment or of a TIFF-based file, as far as the head
// holds it; nothing for other containers. Bytes between two segments that are no marker are
// stepped over, as readers of camera files do.
std::optional<std::vector<uint8_t>> tiff_block_in_head(std::span<const uint8_t> head) {
    if (is_tiff_head(head)) return std::vector<uint8_t>(head.begin(), head.end());
    if (!is_jpeg_head(head)) return std::nullopt;
    size_t p = 2;
    while (head.size() - p >= 4) {
        if (head[p] != 0xFF) {  // padding
            ++p;
            continue;
        }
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

uint32_t be32_at(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}
uint32_t le32_at(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t(bytes[at + 3]) << 24 | uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 1]) << 8 | bytes[at];
}

bool is_tiff_header_at(std::span<const uint8_t> bytes, size_t at) {
    const auto rest = bytes.subspan(std::min(at, bytes.size()));
    return starts_with(rest, std::string_view("II*\0", 4)) || starts_with(rest, std::string_view("MM\0*", 4));
}

// The TIFF block of a payload that may carry an "Exif\0\0" mark or other bytes in front of it: the
// first TIFF header in it.
std::optional<std::span<const uint8_t>> tiff_in(std::span<const uint8_t> payload) {
    for (size_t at = 0; at + 4 <= payload.size(); ++at)
        if (is_tiff_header_at(payload, at)) return payload.subspan(at);
    return std::nullopt;
}

// The eXIf chunk of a PNG head, before the image data; the chunk must lie whole inside the head.
std::optional<std::span<const uint8_t>> png_exif_in_head(std::span<const uint8_t> head) {
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    if (!starts_with(head, kSignature)) return std::nullopt;
    for (size_t at = kSignature.size(); head.size() - at >= 8;) {
        const uint64_t length = be32_at(head, at);
        const auto type = head.subspan(at + 4, 4);
        if (length > head.size() - at - 8) return std::nullopt;
        if (starts_with(type, "IDAT") || starts_with(type, "IEND")) return std::nullopt;
        if (starts_with(type, "eXIf")) return tiff_in(head.subspan(at + 8, static_cast<size_t>(length)));
        at += 12 + static_cast<size_t>(length);
        if (at > head.size()) return std::nullopt;
    }
    return std::nullopt;
}

// The EXIF chunk of a WebP head; the chunk must lie whole inside the head.
std::optional<std::span<const uint8_t>> webp_exif_in_head(std::span<const uint8_t> head) {
    if (!starts_with(head, "RIFF") || head.size() < 12 || !starts_with(head.subspan(8), "WEBP")) return std::nullopt;
    for (size_t at = 12; head.size() - at >= 8;) {
        const uint64_t length = le32_at(head, at + 4);
        if (length > head.size() - at - 8) return std::nullopt;
        if (starts_with(head.subspan(at), "EXIF")) return tiff_in(head.subspan(at + 8, static_cast<size_t>(length)));
        at += 8 + static_cast<size_t>(length) + (length & 1);
        if (at > head.size()) return std::nullopt;
    }
    return std::nullopt;
}

// The Exif item of a HEIF head, from the TIFF header its leading offset names (else the first
// one in it); the item must lie whole inside the head.
std::optional<std::span<const uint8_t>> heif_exif_in_head(std::span<const uint8_t> head) {
    if (head.size() < 12 || !starts_with(head.subspan(4), "ftyp")) return std::nullopt;
    MemorySource source(head);
    const auto extent = find_exif_item(source);
    if (!extent || extent->length < 8 || extent->offset > head.size() || head.size() - extent->offset < extent->length)
        return std::nullopt;
    const auto item = head.subspan(static_cast<size_t>(extent->offset), static_cast<size_t>(extent->length));
    const size_t tiff = 4 + size_t{be32_at(item, 0)};
    if (is_tiff_header_at(item, tiff)) return item.subspan(tiff);
    return tiff_in(item.subspan(4));
}

// The thumbnail's tags, read by our own walk of the image directories of the TIFF block that a
// JPEG, TIFF, PNG, WebP or HEIF head carries: no XMP packet, maker note or other metadata of these
// is ever parsed. Only the head of a RAW file of another structure (its Exif elsewhere than in a
// TIFF block at its start) goes to Exiv2 whole.
std::expected<ExifThumbnailTags, std::string> thumbnail_tags(std::span<const uint8_t> head, bool raw_file) {
    if (auto block = tiff_block_in_head(head)) return read_tiff_thumbnail_tags(*block);
    for (auto find : {png_exif_in_head, webp_exif_in_head, heif_exif_in_head}) {
        if (auto block = find(head)) return read_tiff_thumbnail_tags(*block);
    }
    // Canon's CR3 is a BMFF file too, with its Exif elsewhere than in an item.
    const bool bmff = head.size() >= 12 && starts_with(head.subspan(4), "ftyp") && !starts_with(head.subspan(8), "crx ");
    const bool ours = is_jpeg_head(head) || is_tiff_head(head) || starts_with(head, std::string_view("\x89PNG", 4)) ||
                      starts_with(head, "RIFF") || bmff;
    if (ours || !raw_file) return std::unexpected(std::string("no Exif block"));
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

        const auto tags = thumbnail_tags(head, is_raw_camera_file(path));
        if (!tags || !tags->offset || !tags->length) return std::nullopt;
        if (*tags->length < 1 || *tags->length > kMaxExifThumbnailBytes) return std::nullopt;

        thumbnail.resize(*tags->length);
        if (!file->read_exact(tiff_base(head) + *tags->offset, thumbnail)) return std::nullopt;
    }  // the file is closed before the next source runs
    if (thumbnail.size() < 2 || thumbnail[0] != 0xFF || thumbnail[1] != 0xD8) return std::nullopt;
    return normalize_thumbnail_jpeg(std::move(thumbnail));
}

}  // namespace dupliscope
