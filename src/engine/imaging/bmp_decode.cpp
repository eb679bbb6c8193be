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
#include <cstring>

#include "engine/imaging/codecs.hpp"

namespace dupliscope::imaging {

namespace {

bool has_bmp_signature(std::span<const uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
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
    // The reader returns pixels of its own, copied into the output afterwards.
    if (!sink.reserve(uint64_t{width} * height * 3)) return std::unexpected("BMP: out of memory");
    int w = 0, h = 0, channels = 0;
    stbi_uc* data = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 3);
    if (data == nullptr) return std::unexpected(stb_error());
    const size_t n = size_t(w) * size_t(h) * 3;
    uint8_t* dst = sink.allocate(n);
    if (dst != nullptr) std::memcpy(dst, data, n);
    stbi_image_free(data);
    if (dst == nullptr) return std::unexpected("BMP: out of memory");
    return Decoded{static_cast<uint32_t>(w), static_cast<uint32_t>(h), dst, static_cast<uint32_t>(w),
                   static_cast<uint32_t>(h)};
}

}  // namespace dupliscope::imaging
