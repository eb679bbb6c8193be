#pragma once
// Where an Exif block says its JPEG thumbnail lies: the JPEGInterchangeFormat offset and the
// IFD1 JPEGInterchangeFormatLength. A TIFF block is read by our own bounded walk of its image
// directories; only containers of other kinds still go to Exiv2.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace dupliscope {

struct ExifThumbnailTags {
    // First component of the last JPEGInterchangeFormat (0x0201) entry of any TIFF-context IFD
    // in reading order (so IFD1's wins over IFD0's); absent when that entry is not an unsigned
    // integer (BYTE, SHORT or LONG).
    std::optional<uint32_t> offset;
    // First component of JPEGInterchangeFormatLength (0x0202) in IFD1.
    std::optional<uint32_t> length;
};

// Once per process: Exiv2 stays silent, reads HEIF containers, and its XMP toolkit is set up
// before threads can race to do it.
void prepare_exiv2();

// A TIFF block (TIFF header first) in memory. Only the image directories are visited (IFD0, IFD1,
// IFD2, IFD3 and the sub-IFDs of the first two), each once, none of more than 256 entries, at most
// 128 of them, and only the two tags' first values are read: no XMP packet, maker note or other
// value is ever looked at. An error when the block has no TIFF header or its IFD0 lies past its end.
std::expected<ExifThumbnailTags, std::string> read_tiff_thumbnail_tags(std::span<const uint8_t> tiff);

// Bytes of a container Exiv2 recognises (JPEG, TIFF and TIFF-based RAW, HEIF, PNG, WebP, ...),
// possibly only the head of a file.
std::expected<ExifThumbnailTags, std::string> read_container_thumbnail_tags(std::span<const uint8_t> bytes);

}  // namespace dupliscope
