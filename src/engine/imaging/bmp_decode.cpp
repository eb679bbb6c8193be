// BMP through stb_image, built here once with only its BMP reader.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/core/file_work_limit.hpp"
#include "engine/imaging/codecs.hpp"

namespace dupliscope::imaging {

namespace {

bool has_bmp_signature(std::span<const uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

uint32_t le32(std::span<const uint8_t> b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// An uncompressed BMP must hold every row it declares: the reader would fill the missing ones
// with zeros, so a header of a few bytes could claim (and cost) a picture of any size.
bool pixel_rows_fit(std::span<const uint8_t> bytes) {
    if (bytes.size() < 30) return false;
    const uint32_t data_offset = le32(bytes, 10);
    const uint32_t header_size = le32(bytes, 14);
    uint64_t width = 0, height = 0, bits = 0, compression = 0;
    if (header_size == 12) {
        width = uint32_t{bytes[18]} | uint32_t{bytes[19]} << 8;
        height = uint32_t{bytes[20]} | uint32_t{bytes[21]} << 8;
        bits = uint32_t{bytes[24]} | uint32_t{bytes[25]} << 8;
    } else {
        if (bytes.size() < 34) return false;
        width = static_cast<uint64_t>(std::abs(static_cast<int64_t>(static_cast<int32_t>(le32(bytes, 18)))));
        height = static_cast<uint64_t>(std::abs(static_cast<int64_t>(static_cast<int32_t>(le32(bytes, 22)))));
        bits = uint32_t{bytes[28]} | uint32_t{bytes[29]} << 8;
        compression = le32(bytes, 30);
    }
    // Only plain rows (BI_RGB, BI_BITFIELDS) have a size known from the header.
    if (compression != 0 && compression != 3) return true;
    const uint64_t row_bytes = (bits * width + 31) / 32 * 4;
    return uint64_t{data_offset} + row_bytes * height <= bytes.size();
}

std::string stb_error() {
    const char* reason = stbi_failure_reason();
    return std::string("BMP: ") + (reason != nullptr ? reason : "decode error");
}

}  // namespace

std::expected<ImageSize, std::string> bmp_size(std::span<const uint8_t> bytes) {
    if (!has_bmp_signature(bytes)) return std::unexpected("BMP: not a BMP file");
    if (bytes.size() > INT_MAX) return std::unexpected("BMP: file too large");
    int w = 0, h = 0, channels = 0;
    if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels) == 0)
        return std::unexpected(stb_error());
    return ImageSize{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

DecodeResult decode_bmp(std::span<const uint8_t> bytes, PixelSink& sink) {
    auto size = bmp_size(bytes);
    if (!size) return std::unexpected(size.error());
    const auto [width, height] = *size;
    if (auto ok = check_declared_size(width, height); !ok) return std::unexpected(ok.error());
    declare_file_picture(width, height);
    if (!pixel_rows_fit(bytes)) return std::unexpected("BMP: the file ends before its pixel rows");
    // The reader returns pixels of its own, copied into the output afterwards. Both are charged
    // before the reader allocates, so a wait for the budget never happens with its pixels in hand.
    const size_t n = size_t{width} * height * 3;
    uint8_t* dst = sink.allocate(n);
    if (dst == nullptr || !sink.reserve(n)) return std::unexpected("BMP: " + sink.failure());
    int w = 0, h = 0, channels = 0;
    stbi_uc* data = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 3);
    if (data == nullptr) return std::unexpected(stb_error());
    if (static_cast<uint32_t>(w) != width || static_cast<uint32_t>(h) != height) {
        stbi_image_free(data);
        return std::unexpected("BMP: the decoded size differs from the header's");
    }
    std::memcpy(dst, data, n);
    stbi_image_free(data);
    return Decoded{static_cast<uint32_t>(w), static_cast<uint32_t>(h), dst, static_cast<uint32_t>(w),
                   static_cast<uint32_t>(h)};
}

}  // namespace dupliscope::imaging
