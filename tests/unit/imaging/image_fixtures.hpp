/*
 * Turns a function of pixel position into a packed RGB image, then encodes images or raw samples
 * as JPEG, PNG, TIFF, GIF, BMP, WebP or HEIC test input. The encoders taking an RgbImage rely on
 * the layout make_image gives it: three bytes a pixel, rows from the top, no padding. JPEG, PNG,
 * BMP and WebP come back as byte strings, which a test can cut and splice before use, while TIFF,
 * GIF and HEIC go straight to a path. Calls share no state.
 */
#pragma once
// Small image files written by the tests with the same libraries the decoders use, so every
// fixture is made on the spot and its pixels are known.
#include <gif_lib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/imaging/image.hpp"

namespace dupliscope::testing {

inline RgbImage make_image(uint32_t w, uint32_t h, const std::function<std::array<uint8_t, 3>(uint32_t, uint32_t)>& f) {
    RgbImage img;
    img.width = w;
    img.height = h;
    // Widening w first keeps the product out of 32-bit arithmetic, where 40000 x 40000 x 3 = 4.8
    // billion would wrap.
    img.pixels.resize(size_t{w} * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            auto p = f(x, y);
            std::copy(p.begin(), p.end(), img.pixels.begin() + (size_t{y} * w + x) * 3);
        }
    return img;
}

inline RgbImage solid_image(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    return make_image(w, h, [&](uint32_t, uint32_t) { return std::array<uint8_t, 3>{r, g, b}; });
}

// A gradient with some structure, so resamplers and hashes have something to see.
inline RgbImage pattern_image(uint32_t w, uint32_t h) {
    return make_image(w, h, [&](uint32_t x, uint32_t y) {
        // The max keeps an image one pixel wide or high from dividing by zero. Red and green reach
        // 255 at the last column and row (w = 64: 63 * 255 / 63), while blue switches between 20
        // and 220 in cells 3 wide and 2 high.
        return std::array<uint8_t, 3>{static_cast<uint8_t>(x * 255 / std::max(1u, w - 1)),
                                      static_cast<uint8_t>(y * 255 / std::max(1u, h - 1)),
                                      static_cast<uint8_t>(((x / 3 + y / 2) % 2) * 200 + 20)};
    });
}

inline std::string bytes_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
// The span views the string's own storage, so the string must outlive it and stay unmodified
// meanwhile.
inline std::span<const uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline std::string jpeg_bytes(const RgbImage& img, int quality = 90) {
    auto jpeg = encode_jpeg(img, quality);
    if (!jpeg) throw std::runtime_error(jpeg.error());
    return bytes_of(*jpeg);
}

// PNG with the given colour type and depth; `samples` holds width * channels samples per row
// (16-bit samples big-endian as PNG stores them).
inline std::string png_bytes(uint32_t w, uint32_t h, int color_type, int depth, const std::vector<uint8_t>& samples,
                             const std::vector<png_color>& palette = {}, int interlace = PNG_INTERLACE_NONE) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error callback given, libpng reports an error by jumping back here, so this point
    // must be set before the write calls below.
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, w, h, depth, color_type, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    // This is 1 without interlacing and 7 with Adam7. libpng expects all the rows again on each
    // pass and picks out the pixels that belong to it.
    const int passes = png_set_interlace_handling(png);
    // The row length comes from the data, so it suits any depth and channel count: 4 x 2 RGB at 8
    // bits is 24 / 2 = 12 bytes. It needs h above zero and rows of equal length.
    const size_t row = samples.size() / h;
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < h; ++y) png_write_row(png, const_cast<uint8_t*>(samples.data() + y * row));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Bitwise CRC-32 as PNG chunks use it; empty input gives 0. Bytes are read as unsigned char so
// that values from 0x80 up do not sign-extend into the upper bits.
inline uint32_t crc32_of(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied just when the bit shifted out was 1.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// One PNG chunk: length, type, data, CRC of type and data.
inline std::string png_chunk(const std::string& type, const std::string& data) {
    auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    // The length counts the data alone, not the type or CRC: three bytes of data give length 3 and
    // a chunk of 4 + 4 + 3 + 4 = 15 bytes. The type must be four characters.
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32_of(type + data));
}

// A PNG with an extra private chunk right after IHDR (signature 8 bytes + IHDR 25 bytes).
inline std::string png_with_chunk(const std::string& png, const std::string& type, const std::string& data) {
    // The input must hold at least these 33 bytes, or the second substr throws.
    return png.substr(0, 33) + png_chunk(type, data) + png.substr(33);
}

inline std::string png_rgb(const RgbImage& img) { return png_bytes(img.width, img.height, PNG_COLOR_TYPE_RGB, 8, img.pixels); }

// TIFF written to a file: 8-bit RGB, 16-bit RGB or 32-bit float grey.
inline void write_tiff(const std::filesystem::path& path, uint32_t w, uint32_t h, int bits, int spp, bool is_float,
                       const void* data) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) throw std::runtime_error("tiff open failed");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Without this tag a reader takes samples as unsigned integers, and 32-bit floats would be
    // misread.
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, is_float ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    // Bytes per row, which data must supply h times without padding: 10 pixels of 16-bit RGB take
    // 10 * 3 * 16 / 8 = 60. Samples are in the machine's own byte order.
    const size_t row = size_t{w} * spp * bits / 8;
    for (uint32_t y = 0; y < h; ++y)
        TIFFWriteScanline(tif, const_cast<uint8_t*>(static_cast<const uint8_t*>(data) + y * row), y, 0);
    TIFFClose(tif);
}

// GIF with a palette of the given colours; `indices` is w * h palette indices.
inline void write_gif(const std::filesystem::path& path, uint32_t w, uint32_t h, const std::vector<GifColorType>& colors,
                      std::vector<GifPixelType> indices) {
    int err = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
    if (gif == nullptr) throw std::runtime_error("gif open failed");
    // giflib wants a power of two for the map size. At most 256 colours fit, and entries not
    // filled below stay black.
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (size_t i = 0; i < colors.size(); ++i) map->Colors[i] = colors[i];
    EGifPutScreenDesc(gif, static_cast<int>(w), static_cast<int>(h), 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, static_cast<int>(w), static_cast<int>(h), false, nullptr);
    for (uint32_t y = 0; y < h; ++y) EGifPutLine(gif, indices.data() + size_t{y} * w, static_cast<int>(w));
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
}

// An uncompressed 24-bit BMP (rows bottom-up, padded to 4 bytes).
inline std::string bmp_bytes(const RgbImage& img) {
    // Rounds up to a multiple of 4: 5 pixels take 15 bytes, and (15 + 3) & ~3 gives 16.
    const uint32_t row = (img.width * 3 + 3) & ~3u;
    const uint32_t data = row * img.height;
    // The headers take 14 + 40 = 54 bytes. Zero filling supplies the row padding and the header
    // fields not set below.
    std::string out(54 + data, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, 54 + data);
    put32(10, 54);
    put32(14, 40);
    put32(18, img.width);
    put32(22, img.height);
    out[26] = 1;
    out[28] = 24;
    put32(34, data);
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            const uint8_t* p = img.pixels.data() + (size_t{y} * img.width + x) * 3;
            // Flips the rows: in an image of height 2, y = 0 lands one row after the header and y
            // = 1 directly behind it. The channels then go in as blue, green, red.
            const size_t at = 54 + size_t{img.height - 1 - y} * row + x * 3;
            out[at] = static_cast<char>(p[2]);
            out[at + 1] = static_cast<char>(p[1]);
            out[at + 2] = static_cast<char>(p[0]);
        }
    return out;
}

inline std::string webp_lossless(const RgbImage& img) {
    uint8_t* out = nullptr;
    const size_t n = WebPEncodeLosslessRGB(img.pixels.data(), static_cast<int>(img.width), static_cast<int>(img.height),
                                           static_cast<int>(img.width * 3), &out);
    // libwebp allocated the output, so it is copied before WebPFree releases it.
    std::string bytes(reinterpret_cast<char*>(out), n);
    WebPFree(out);
    return bytes;
}

// An animation of one 1 x 1 lossless frame on a canvas of `width` x `height`: a hundred bytes
// that declare the whole canvas.
inline std::string animated_webp_of_one_pixel(uint32_t width, uint32_t height) {
    const std::string still = webp_lossless(solid_image(1, 1, 200, 100, 50));
    // Drops "RIFF", the file size and "WEBP", 12 bytes in all, because an animation frame embeds
    // the image chunk without the file header.
    const std::string frame = still.substr(12);  // its VP8L chunk
    auto le = [](uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return out;
    };
    // The canvas is stored as size minus one in three bytes, so both sides must be at least 1. The
    // flag 0x02 marks the file as animated.
    const std::string vp8x = "VP8X" + le(10, 4) + le(0x02, 4) + le(width - 1, 3) + le(height - 1, 3);
    const std::string anim = "ANIM" + le(6, 4) + le(0, 4) + le(0, 2);
    // The 16 counts the frame's fixed fields: five of three bytes (x, y, width - 1, height - 1,
    // duration) and one flag byte. Zeros for the sizes therefore mean 1 x 1.
    const std::string anmf = "ANMF" + le(16 + static_cast<uint32_t>(frame.size()), 4) + le(0, 3) + le(0, 3) + le(0, 3) +
                             le(0, 3) + le(100, 3) + le(0, 1) + frame;
    const std::string body = "WEBP" + vp8x + anim + anmf;
    // The RIFF size covers everything from "WEBP" on, but not the eight bytes before it.
    return "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
}

// HEIC (HEVC) through libheif's encoder.
inline void write_heic(const std::filesystem::path& path, const RgbImage& img) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code != heif_error_Ok)
        throw std::runtime_error("no HEVC encoder");
    // Still lossy at 95, so decoded pixels come close to img but need not equal it.
    heif_encoder_set_lossy_quality(encoder, 95);
    heif_image* image = nullptr;
    heif_image_create(static_cast<int>(img.width), static_cast<int>(img.height), heif_colorspace_RGB,
                      heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, static_cast<int>(img.width), static_cast<int>(img.height), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // libheif may pad its rows, so each is copied to its own multiple of stride; one block copy
    // would skew the picture whenever stride differs from width * 3.
    for (uint32_t y = 0; y < img.height; ++y)
        std::copy_n(img.pixels.data() + size_t{y} * img.width * 3, img.width * 3, plane + size_t(y) * stride);
    if (heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code != heif_error_Ok)
        throw std::runtime_error("heic encode failed");
    heif_context_write_to_file(ctx, path.c_str());
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
}

}  // namespace dupliscope::testing
