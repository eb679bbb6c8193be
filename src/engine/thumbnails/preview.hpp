#pragma once
// The large preview of one photo for the page's overlay: a JPEG as Base64 text. RAW files show
// their largest embedded JPEG as stored; HEIF files are decoded and shrunk to 2000 pixels on the
// long side; everything else is decoded and, when larger than 2000 x 2000, fitted into it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace dupliscope {

inline constexpr uint32_t kPreviewBox = 2000;
inline constexpr size_t kPreviewRawHeadBytes = 8 * 1024 * 1024;

// The Base64 text of the preview JPEG, or "File not found", or the decoder's/encoder's error.
std::expected<std::string, std::string> load_full_image(const std::filesystem::path& path);

// RFC 4648 Base64, standard alphabet, padded, no line breaks.
std::string base64_encode(std::span<const uint8_t> bytes);

}  // namespace dupliscope
