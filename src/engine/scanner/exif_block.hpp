#pragma once
// Where the Exif block (a TIFF structure) sits inside an image container. Only the framing of the
// containers is walked here; the block itself is read by read_exif_block (tiff_exif.hpp).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/scanner/file_reader.hpp"

namespace dupliscope {

enum class ExifContainer { none, jpeg, tiff, png, webp, bmff };

// The container, recognised from the leading bytes.
ExifContainer exif_container_of(std::span<const uint8_t> head);

// The most of an Exif block taken from a PNG, WebP or HEIF file; a larger one is skipped unread.
// Real blocks are tens of kilobytes (a JPEG can hold at most 64 KiB in its APP1 segment).
inline constexpr uint64_t kMaxExifBlockBytes = 4 * 1024 * 1024;
// A PNG or WebP chunk walk gives up after this many chunks (an animated WebP has one per frame).
inline constexpr size_t kMaxContainerChunks = 16 * 1024;

// The payload of the first APP1 "Exif" segment before the scan data, without its "Exif\0\0" mark.
std::optional<std::vector<uint8_t>> jpeg_exif_block(FileReader& file);
// The data of the eXIf chunk that precedes the image data. The walk stops at the first chunk that
// is not one: a type that is not four ASCII letters or a length past the end of the file.
std::optional<std::vector<uint8_t>> png_exif_block(FileReader& file);
// The data of the first EXIF chunk of a RIFF/WEBP file (an "Exif\0\0" mark some writers add is
// skipped). The walk stops at a chunk whose name is not printable ASCII or that runs past the RIFF
// chunk or the file.
std::optional<std::vector<uint8_t>> webp_exif_block(FileReader& file);
// The TIFF block of a HEIF file's Exif item (found through its "meta" box), from the TIFF header
// the item's leading offset points at. Nothing for other BMFF files (Canon CR3 keeps its Exif
// elsewhere).
std::optional<std::vector<uint8_t>> heif_exif_block(FileReader& file);

}  // namespace dupliscope
