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

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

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

// Where a BMP of plain rows keeps them: stb_image has no progress hook, and a whole picture of
// 250 MP takes it seconds, which neither a cancel nor the file's allowance could interrupt. Such
// rows are decoded in bands instead, each from a copy of the header that declares only its rows.
struct PlainRows {
    size_t data_offset = 0;
    uint64_t row_bytes = 0;
    size_t height_at = 0;  // the header's height field: 16 bits in a core header, else 32
};

// A header (and palette) copied once per band stays small; a file whose rows start further in
// is decoded whole.
constexpr size_t kMostBandHeaderBytes = size_t{64} << 10;
// About this many bytes of output per band.
constexpr uint64_t kBandBytes = uint64_t{4} << 20;

std::optional<PlainRows> plain_rows(std::span<const uint8_t> bytes) {
    if (bytes.size() < 30) return std::nullopt;
    PlainRows rows;
    rows.data_offset = le32(bytes, 10);
    const uint32_t header_size = le32(bytes, 14);
    uint64_t width = 0, bits = 0;
    if (header_size == 12) {
        width = uint32_t{bytes[18]} | uint32_t{bytes[19]} << 8;
        bits = uint32_t{bytes[24]} | uint32_t{bytes[25]} << 8;
        rows.height_at = 20;
    } else {
        if (bytes.size() < 34) return std::nullopt;
        const uint32_t compression = le32(bytes, 30);
        if (compression != 0 && compression != 3) return std::nullopt;
        width = static_cast<uint64_t>(std::abs(static_cast<int64_t>(static_cast<int32_t>(le32(bytes, 18)))));
        bits = uint32_t{bytes[28]} | uint32_t{bytes[29]} << 8;
        rows.height_at = 22;
    }
    if (rows.data_offset < rows.height_at + 4 || rows.data_offset > kMostBandHeaderBytes) return std::nullopt;
    rows.row_bytes = (bits * width + 31) / 32 * 4;
    return rows;
}

std::string stb_error() {
    const char* reason = stbi_failure_reason();
    return std::string("BMP: ") + (reason != nullptr ? reason : "decode error");
}

// The file's rows `first` to `first + count` (in file order) as a BMP of their own.
void band_file(std::span<const uint8_t> bytes, const PlainRows& layout, uint32_t first, uint32_t count,
               std::vector<uint8_t>& out) {
    out.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(layout.data_offset));
    if (layout.height_at == 20) {
        out[20] = static_cast<uint8_t>(count);
        out[21] = static_cast<uint8_t>(count >> 8);
    } else {
        for (int i = 0; i < 4; ++i) out[22 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
    const auto rows = bytes.subspan(layout.data_offset + first * layout.row_bytes, count * layout.row_bytes);
    out.insert(out.end(), rows.begin(), rows.end());
}

DecodeResult decode_in_bands(std::span<const uint8_t> bytes, const PlainRows& layout, uint32_t width,
                             uint32_t height, uint8_t* dst) {
    const size_t out_row = size_t{width} * 3;
    const auto band = static_cast<uint32_t>(std::clamp<uint64_t>(kBandBytes / out_row, 1, height));
    std::vector<uint8_t> piece;
    for (uint32_t first = 0; first < height; first += band) {
        if (stop_file_work()) return std::unexpected(std::string("BMP: ") + file_work_stop_text());
        const uint32_t count = std::min(band, height - first);
        band_file(bytes, layout, first, count, piece);
        int w = 0, h = 0, channels = 0;
        stbi_uc* data = stbi_load_from_memory(piece.data(), static_cast<int>(piece.size()), &w, &h, &channels, 3);
        if (data == nullptr) return std::unexpected(stb_error());
        if (static_cast<uint32_t>(w) != width || static_cast<uint32_t>(h) != count) {
            stbi_image_free(data);
            return std::unexpected("BMP: the decoded size differs from the header's");
        }
        // The rows are stored bottom-up (a top-down file has no size here): each band comes out
        // top-down, below the bands after it.
        const uint32_t top = height - first - count;
        std::memcpy(dst + top * out_row, data, count * out_row);
        stbi_image_free(data);
    }
    return Decoded{width, height, dst, width, height};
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
    if (const auto layout = plain_rows(bytes)) return decode_in_bands(bytes, *layout, width, height, dst);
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
