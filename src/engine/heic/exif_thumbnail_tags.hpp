#pragma once
// Where an Exif block says its JPEG thumbnail lies: the JPEGInterchangeFormat offset and the
// IFD1 JPEGInterchangeFormatLength, read through Exiv2.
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

// A TIFF block (TIFF header first) in memory. The error is Exiv2's text.
std::expected<ExifThumbnailTags, std::string> read_tiff_thumbnail_tags(std::span<const uint8_t> tiff);

// Bytes of a container Exiv2 recognises (JPEG, TIFF and TIFF-based RAW, HEIF, PNG, WebP, ...),
// possibly only the head of a file.
std::expected<ExifThumbnailTags, std::string> read_container_thumbnail_tags(std::span<const uint8_t> bytes);

}  // namespace dupliscope
