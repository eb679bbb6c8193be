#pragma once
// Pixel size of an image file from its header alone; the pixels are never decoded.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "engine/scanner/file_types.hpp"

namespace dupliscope {

using PixelSize = std::pair<uint32_t, uint32_t>;

// Reads the header as `format` (the format the file's extension names); content of another
// format, a damaged header or an unreadable file gives nothing.
std::optional<PixelSize> read_header_size(const std::string& path, HeaderFormat format);

}  // namespace dupliscope
