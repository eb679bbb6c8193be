#include "engine/imaging/png_limits.hpp"

#include <cstring>

#include "engine/imaging/image.hpp"

namespace dupliscope::imaging {

namespace {
// One chunk's bytes (and a compressed chunk's inflated bytes): a palette, a colour profile and
// an Exif block fit many times over.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t{4} << 20;
// Ancillary chunks libpng may keep (sPLT, unknown); the text ones are never kept at all.
constexpr png_uint_32 kMaxKeptChunks = 64;
// Chunks nothing here reads: text (whose compressed forms inflate up to the chunk limit each),
// suggested palettes, colour profiles and Exif blocks (read by the metadata readers, never through
// libpng, which would read them a byte at a time).
constexpr png_byte kSkippedChunks[] = {'t', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0', 'i', 'T', 'X', 't', '\0',
                                       's', 'P', 'L', 'T', '\0', 'i', 'C', 'C', 'P', '\0', 'e', 'X', 'I', 'f', '\0'};
// The ancillary chunks libpng interprets when they are not skipped; all of a few bytes.
constexpr const char* kInterpretedChunks[] = {"bKGD", "cHRM", "gAMA", "hIST", "oFFs", "pCAL",
                                              "pHYs", "sBIT", "sCAL", "sRGB", "tIME", "tRNS"};
}  // namespace

bool png_chunk_is_skipped(const uint8_t type[4], uint32_t length) {
    const bool ancillary = (type[0] & 0x20) != 0;
    if (!ancillary) return false;
    if (length > kMaxChunkBytes) return true;
    for (const char* name : kInterpretedChunks)
        if (std::memcmp(type, name, 4) == 0) return false;
    return true;
}

void limit_png_reader(png_structp png) {
    // No side longer than the largest decodable image could have.
    constexpr png_uint_32 kMaxSide = static_cast<png_uint_32>(kMaxDecodePixels);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_chunk_cache_max(png, kMaxKeptChunks);
    // Every unknown chunk, then the known ones listed, are skipped without being kept.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks,
                                static_cast<int>(sizeof kSkippedChunks / 5));
}

}  // namespace dupliscope::imaging
