#pragma once
// How many items a HEIF file locates in its 'iloc' box: each tile of a grid is one, beside the
// thumbnails, metadata and auxiliary pictures. libheif sets up a decoder for every tile it
// decodes, so this tells how the decode of a picture will be laid out before it begins.
#include <cstdint>
#include <expected>
#include <string>

#include "engine/heic/heic_exif_thumbnail.hpp"

namespace dupliscope::imaging {

// The item count the 'iloc' of the file's 'meta' box declares; 0 when it has no 'iloc'.
std::expected<uint32_t, std::string> heif_item_count(const MetaBoxBytes& meta);

}  // namespace dupliscope::imaging
