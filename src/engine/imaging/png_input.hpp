#pragma once
// What libpng reads from an ImageInput. libpng skips a chunk it does not keep by reading it 1 KiB
// at a time and checking its CRC, so a few bytes declaring chunks of 2 GiB each would cost
// gigabytes of reading. A chunk that nothing here reads (every ancillary chunk but the few libpng
// interprets, and any ancillary chunk larger than libpng would ever keep) is therefore handed to
// libpng as an empty chunk with a valid CRC, and its bytes are stepped over unread. The reader also
// asks stop_file_work() before every read.
#include <png.h>

#include <cstdint>

#include "engine/imaging/image_input.hpp"

namespace dupliscope::imaging {

struct PngInput {
    explicit PngInput(ImageInput& source) : input(source) {}

    ImageInput& input;
    char error[200] = "";
    // Where the next chunk header begins, and the CRC to hand over for a chunk handed over empty.
    uint64_t next_chunk = 8;
    bool follow_chunks = true;
    bool replace_crc = false;
    uint32_t empty_crc = 0;
};

// The read callback for png_set_read_fn, its io pointer a PngInput whose input is at the start of
// the PNG signature.
void png_read_input(png_structp png, png_bytep out, png_size_t length);

}  // namespace dupliscope::imaging
