#pragma once
// How many items a HEIF file locates in its 'iloc' box: each tile of a grid is one, beside the
// thumbnails, metadata and auxiliary pictures. libheif sets up a decoder for every tile it
// decodes, so this tells how the decode of a picture will be laid out before it begins.
#include <cstdint>
#include <expected>
#include <string>

#include "platform/os_file.hpp"

namespace dupliscope::imaging {

// The item count the file's 'iloc' declares; 0 when the file has no 'meta' or no 'iloc'.
std::expected<uint32_t, std::string> heif_item_count(const RegularFile& file);

}  // namespace dupliscope::imaging
