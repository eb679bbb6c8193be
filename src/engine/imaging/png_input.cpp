#include "engine/imaging/png_input.hpp"

#include <cstring>

#include "engine/core/file_work_limit.hpp"
#include "engine/imaging/png_limits.hpp"

namespace dupliscope::imaging {

namespace {

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The PNG (and zlib) CRC-32 of a few bytes, bit by bit.
uint32_t crc32_of(const uint8_t* bytes, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void read_exactly(png_structp png, PngInput& in, uint8_t* out, size_t length) {
    if (in.input.read_next({out, length}) != static_cast<int64_t>(length)) png_error(png, "unexpected end of data");
}

}  // namespace

void png_read_input(png_structp png, png_bytep out, png_size_t length) {
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    if (stop_file_work()) png_error(png, file_work_stop_text());
    ImageInput& input = in->input;
    if (in->replace_crc && length == 4) {
        // The CRC of the chunk handed over empty: its type alone.
        in->replace_crc = false;
        input.position += 4;
        put_be32(out, in->empty_crc);
        return;
    }
    in->replace_crc = false;
    // libpng reads a chunk's length and type in one read of 8 bytes at the chunk's start; any other
    // pattern (which libpng does not use) ends the following, and every byte is then read.
    const bool chunk_header = in->follow_chunks && input.position == in->next_chunk && length == 8;
    if (in->follow_chunks && !chunk_header && input.position + length > in->next_chunk && input.position >= 8)
        in->follow_chunks = false;
    read_exactly(png, *in, out, length);
    if (!chunk_header) return;
    const uint32_t data_length = be32(out);
    in->next_chunk = input.position + uint64_t{data_length} + 4;
    if (!png_chunk_is_skipped(out + 4, data_length)) return;
    put_be32(out, 0);
    input.position += data_length;
    in->replace_crc = true;
    in->empty_crc = crc32_of(out + 4, 4);
}

}  // namespace dupliscope::imaging
