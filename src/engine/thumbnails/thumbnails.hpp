#pragma once
// Thumbnails of about 300 pixels on the long side for any photo the scanner accepts. The chain
// prefers a preview already stored in the file (a RAW file's embedded JPEG, the Exif thumbnail
// of a camera JPEG/TIFF, the Exif thumbnail of a HEIF file), then a HEIF decode, then the
// desktop's thumbnail cache, and decodes the whole image only as the last resort.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dupliscope {

using JpegBytes = std::vector<uint8_t>;
using JpegResult = std::expected<JpegBytes, std::string>;

inline constexpr uint32_t kThumbnailBox = 300;
// Embedded previews no larger than this on either side are passed on byte for byte.
inline constexpr uint32_t kPassThroughSide = 200;
inline constexpr size_t kRawHeadBytes = 512 * 1024;
inline constexpr size_t kExifHeadBytes = 64 * 1024;
inline constexpr uint32_t kMaxExifThumbnailBytes = 0xFFFFF;
inline constexpr int kJpegQuality = 75;

// The JPEG bytes of a thumbnail, or "File not found", the error of re-encoding a stored preview,
// or the decoder's/encoder's error of the last-resort decode.
JpegResult generate_thumbnail(const std::filesystem::path& path);

// The largest decodable JPEG among the FF D8 starts after the first one in the file's first
// `limit` bytes, exactly as stored; empty when there is none, and then `why_none` (when given)
// says why: the last candidate's failure, or that there was none. Errors are the file system's.
JpegResult extract_embedded_jpeg(const std::filesystem::path& path, size_t limit, std::string* why_none = nullptr);

// Where a RAW file's directories are looked for: real files keep them at the start.
inline constexpr size_t kRawDirectoryHeadBytes = 64 * 1024;
// The largest picture the RAW file's directories declare (see raw_declared_size.hpp), the bound
// of what its previews may cost; 0 when it cannot be read or declares none.
uint64_t raw_declared_picture(const std::filesystem::path& path);

// A stored preview made fit for use as a thumbnail: small ones pass unchanged, larger ones are
// fitted into 300 x 300 and re-encoded; bytes whose size cannot be read pass unchanged, and a
// larger preview that does not decode is an error (the chain then tries its next source).
JpegResult normalize_thumbnail_jpeg(JpegBytes bytes);

// The Exif thumbnail named by the EXIF block found in the file's first 64 KiB, normalised; or
// nothing when there is none (any failure before normalising counts as none).
std::optional<JpegResult> exif_head_thumbnail(const std::filesystem::path& path);

}  // namespace dupliscope
