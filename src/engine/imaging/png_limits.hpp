#pragma once
// The limits every libpng reader of outside files sets before reading a chunk: no chunk larger
// than the image data could need, few kept ancillary chunks, and the text and unknown chunks
// (which nothing here reads) skipped unread, so libpng never inflates a compressed text.
#include <png.h>

namespace dupliscope::imaging {

void limit_png_reader(png_structp png);

}  // namespace dupliscope::imaging
