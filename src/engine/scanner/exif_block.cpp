/*
 * Locates the Exif block inside JPEG, PNG, WebP and HEIF files by walking only the framing of each
 * container. exif_container_of tells the container from the leading bytes, and the caller then
 * picks the matching reader. Each reader returns its own copy of the block, or nothing when a read
 * fails, the framing breaks or no block turns up. The copy is needed because a span from
 * FileReader::read lasts only until the next read; for the same reason the walks take a chunk's
 * length and type from its header before reading on.
 */
#include "engine/scanner/exif_block.hpp"

#include <algorithm>
#include <cstring>
#include <expected>
#include <string>

#include "engine/heic/heic_exif_thumbnail.hpp"
#include "engine/scanner/jpeg_segments.hpp"

namespace dupliscope {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t kExifMark[6] = {'E', 'x', 'i', 'f', 0, 0};

// The subtraction runs only once `at` is known to lie within the bytes, so it can't wrap: an
// offset far past the end gives false instead of a stray read. With 12 bytes, "WEBP" at 8 just
// fits, since 12 - 8 >= 4.
bool has_at(std::span<const uint8_t> bytes, size_t at, const void* text, size_t length) {
    return at <= bytes.size() && bytes.size() - at >= length && std::memcmp(bytes.data() + at, text, length) == 0;
}

// Each byte is widened before its shift; a plain int would overflow when a top byte of 0x80 or
// more moves up by 24. The bytes 00 00 01 02 give 258 here and 0x02010000 in le32.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

bool is_png_chunk_type(std::span<const uint8_t> type) {
    return std::ranges::all_of(type, [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

bool is_riff_chunk_name(std::span<const uint8_t> name) {
    return std::ranges::all_of(name, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

// An empty span gives an empty vector, not nothing, so a block of length 0 still counts as found.
std::optional<std::vector<uint8_t>> copy_of(std::optional<std::span<const uint8_t>> bytes) {
    if (!bytes) return std::nullopt;
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

bool is_tiff_header(std::span<const uint8_t> bytes, size_t at) {
    return has_at(bytes, at, "II*\0", 4) || has_at(bytes, at, "MM\0*", 4);
}

// The HEIF box walk reads through the same reader as every other container.
class ReaderSource final : public ByteSource {
  public:
    explicit ReaderSource(FileReader& file) : file_(file) {}
    uint64_t size() const override { return file_.size(); }
    // The reader gives back the full length or nothing, so `out` is either filled completely or
    // left untouched.
    std::expected<void, std::string> read_exact(uint64_t offset, std::span<uint8_t> out) override {
        auto bytes = file_.read(offset, out.size());
        if (!bytes) return std::unexpected(std::string(kShortReadText));
        std::ranges::copy(*bytes, out.begin());
        return {};
    }

  private:
    // Borrowed, so the reader must outlive this source; heif_exif_block keeps both within one
    // call.
    FileReader& file_;
};

}  // namespace

// A head too short for a test simply fails it, so an empty one ends at none. "ftyp" is looked for
// at 4 because a box starts with its four-byte size.
ExifContainer exif_container_of(std::span<const uint8_t> head) {
    if (has_at(head, 0, "\xFF\xD8", 2)) return ExifContainer::jpeg;
    if (has_at(head, 0, "II*\0", 4) || has_at(head, 0, "MM\0*", 4)) return ExifContainer::tiff;
    if (has_at(head, 0, kPngSignature, 8)) return ExifContainer::png;
    if (has_at(head, 0, "RIFF", 4) && has_at(head, 8, "WEBP", 4)) return ExifContainer::webp;
    if (has_at(head, 4, "ftyp", 4)) return ExifContainer::bmff;
    return ExifContainer::none;
}

std::optional<std::vector<uint8_t>> jpeg_exif_block(FileReader& file) {
    std::optional<JpegSegment> exif;
    walk_jpeg_segments(file, [&](const JpegSegment& segment) {
        if (segment.marker == 0xDA) return false;  // no Exif block in front of the scan data
        // APP1 also carries XMP, so a segment without the mark doesn't end the search. The length
        // test also keeps the subtraction after the walk from wrapping.
        if (segment.marker != 0xE1 || segment.payload_length < sizeof kExifMark) return true;
        auto mark = file.read(segment.payload_offset, sizeof kExifMark);
        if (!mark || !has_at(*mark, 0, kExifMark, sizeof kExifMark)) return true;
        exif = segment;
        return false;
    });
    if (!exif) return std::nullopt;
    return copy_of(file.read(exif->payload_offset + sizeof kExifMark, exif->payload_length - sizeof kExifMark));
}

std::optional<std::vector<uint8_t>> png_exif_block(FileReader& file) {
    auto signature = file.read(0, 8);
    if (!signature || !has_at(*signature, 0, kPngSignature, 8)) return std::nullopt;
    uint64_t pos = 8;
    for (size_t chunk = 0; chunk < kMaxContainerChunks; ++chunk) {
        auto header = file.read(pos, 8);
        if (!header) return std::nullopt;
        const uint32_t length = be32(header->data());
        // The header read succeeded, so pos + 8 is within the file and the subtraction can't go
        // below zero.
        if (!is_png_chunk_type(header->subspan(4, 4)) || length > file.size() - pos - 8) return std::nullopt;
        // The metadata chunks come before the image data (PNG's chunk ordering puts eXIf before
        // IDAT); stopping there spares one read per image-data chunk of a large picture.
        if (has_at(*header, 4, "IDAT", 4) || has_at(*header, 4, "IEND", 4)) return std::nullopt;
        if (has_at(*header, 4, "eXIf", 4))
            return length <= kMaxExifBlockBytes ? copy_of(file.read(pos + 8, length)) : std::nullopt;
        // A 13-byte IHDR at 8 leads to 8 + 12 + 13 = 33. The 64-bit sum can't wrap for a length
        // near 4 GiB, and a position past the end makes the next read fail, which ends the walk.
        pos += 12ull + length;  // length, type, data, CRC
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> webp_exif_block(FileReader& file) {
    auto riff = file.read(0, 12);
    if (!riff || !has_at(*riff, 0, "RIFF", 4) || !has_at(*riff, 8, "WEBP", 4)) return std::nullopt;
    // The RIFF chunk's own size bounds its children; a file cut short ends them sooner.
    const uint64_t end = std::min<uint64_t>(8ull + le32(riff->data() + 4), file.size());
    uint64_t pos = 12;
    // The pad byte of an odd last chunk can put pos one past end, so pos <= end has to be tested
    // before the subtraction.
    for (size_t chunk = 0; chunk < kMaxContainerChunks && pos <= end && end - pos >= 8; ++chunk) {
        auto header = file.read(pos, 8);
        if (!header) return std::nullopt;
        const uint32_t length = le32(header->data() + 4);
        if (!is_riff_chunk_name(header->first(4)) || length > end - pos - 8) return std::nullopt;
        if (has_at(*header, 0, "EXIF", 4)) {
            if (length > kMaxExifBlockBytes) return std::nullopt;
            auto data = file.read(pos + 8, length);
            if (data && has_at(*data, 0, kExifMark, sizeof kExifMark)) data = data->subspan(sizeof kExifMark);
            return copy_of(data);
        }
        // A chunk of 5 bytes advances by 8 + 5 + 1 = 14.
        pos += 8ull + length + (length & 1);  // chunks are padded to an even length
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> heif_exif_block(FileReader& file) {
    auto ftyp = file.read(0, 12);
    if (!ftyp || !has_at(*ftyp, 4, "ftyp", 4) || has_at(*ftyp, 8, "crx ", 4)) return std::nullopt;
    ReaderSource source(file);
    const auto extent = find_exif_item(source);
    // Eight bytes are the least that hold the offset field and a TIFF mark, which makes the be32
    // read below valid. The upper bound is checked before the item is read into memory.
    if (!extent || extent->length < 8 || extent->length > kMaxExifBlockBytes) return std::nullopt;
    auto item = file.read(extent->offset, static_cast<size_t>(extent->length));
    if (!item) return std::nullopt;
    // The item starts with the offset of its TIFF header from the end of that field; some writers
    // leave it 0 in front of an "Exif\0\0" mark, so the first TIFF header found counts as well.
    size_t tiff = 4 + size_t{be32(item->data())};
    // An offset field of 6 in front of the six-byte mark gives 4 + 6 = 10. With 0 the test at 4
    // meets "Exif" and fails, and the search moves on from 4 to the same 10. An offset past the
    // item fails the test too.
    if (!is_tiff_header(*item, tiff)) {
        tiff = 4;
        while (tiff < item->size() && !is_tiff_header(*item, tiff)) ++tiff;
        if (tiff == item->size()) return std::nullopt;
    }
    return std::vector<uint8_t>(item->begin() + static_cast<ptrdiff_t>(tiff), item->end());
}

}  // namespace dupliscope
