#pragma once
// The limits every libpng reader of outside files sets before reading a chunk: no chunk larger
// than the image data could need, few kept ancillary chunks, and the text and unknown chunks
// (which nothing here reads) skipped unread, so libpng never inflates a compressed text.
#include <png.h>

#include <cstdint>

namespace dupliscope::imaging {

void limit_png_reader(png_structp png);

// Whether a reader under these limits only skips a chunk of this type and length: an ancillary
// chunk that libpng does not interpret, or one larger than it would ever keep.
bool png_chunk_is_skipped(const uint8_t type[4], uint32_t length);

}  // namespace dupliscope::imaging
