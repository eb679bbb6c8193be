#pragma once
// Images made by the tests with the same libraries the program uses: JPEGs of a given size,
// camera-style JPEGs with an Exif thumbnail, RAW-like files with embedded previews, 16-bit and
// annotated PNGs, and HEIF files written by libheif.
#include <libheif/heif.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/imaging/image.hpp"
#include "support/test_support.hpp"
#include "unit/heic/heif_fixture.hpp"

namespace dupliscope::testing {

// A diagonal gradient; `noise` adds detail so the JPEG grows with its pixel count.
inline RgbImage test_image(uint32_t width, uint32_t height, bool noise = false) {
    RgbImage image{width, height, std::vector<uint8_t>(size_t{width} * height * 3)};
    std::mt19937 random(width * 31 + height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &image.pixels[(size_t{y} * width + x) * 3];
            const int jitter = noise ? static_cast<int>(random() % 64) : 0;
            p[0] = static_cast<uint8_t>((x * 255 / std::max(1u, width - 1) + jitter) & 0xFF);
            p[1] = static_cast<uint8_t>((y * 255 / std::max(1u, height - 1) + jitter) & 0xFF);
            p[2] = static_cast<uint8_t>(((x + y) & 0xFF) ^ jitter);
        }
    return image;
}

inline ByteVec jpeg_of(uint32_t width, uint32_t height, bool noise = false, int quality = 75) {
    auto jpeg = encode_jpeg(test_image(width, height, noise), quality);
    if (!jpeg) throw std::runtime_error(jpeg.error());
    return *jpeg;
}

inline std::pair<uint32_t, uint32_t> size_of(const ByteVec& image) {
    auto size = read_image_size(image);
    if (!size) throw std::runtime_error(size.error());
    return *size;
}

// SOI, an APP1 Exif segment whose IFD1 names `thumbnail`, then the rest of `main`.
inline ByteVec camera_jpeg(const ByteVec& main, const ByteVec& thumbnail) {
    ByteVec app1;
    put_text(app1, std::string_view("Exif\0\0", 6));
    put_bytes(app1, tiff_with_thumbnail(thumbnail));
    ByteVec out{0xFF, 0xD8, 0xFF, 0xE1};
    put_be(out, app1.size() + 2, 2);
    put_bytes(out, app1);
    out.insert(out.end(), main.begin() + 2, main.end());
    return out;
}

// A TIFF-like head, a first small JPEG (the start that is never a preview), then each preview
// after some filler bytes.
inline ByteVec raw_like(const std::vector<ByteVec>& previews, const ByteVec& first = jpeg_of(32, 24)) {
    ByteVec out = {'I', 'I', 42, 0};
    out.resize(512, 0x11);
    put_bytes(out, first);
    for (const auto& preview : previews) {
        out.resize(out.size() + 777, 0x22);
        put_bytes(out, preview);
    }
    out.resize(out.size() + 4096, 0x33);
    return out;
}

// Inserts a TEM marker (FF 01, no length) before the frame header: decoders skip it, but a
// marker walk that reads a length after every marker loses its way and finds no frame.
inline ByteVec hide_frame_header(const ByteVec& jpeg) {
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            ByteVec out(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(i));
            out.push_back(0xFF);
            out.push_back(0x01);
            out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(i), jpeg.end());
            return out;
        }
    throw std::runtime_error("no SOF0");
}

struct PngText {
    std::string key;
    std::string value;
};

// An RGB PNG of 8 or 16 bits per sample, with optional tEXt chunks.
inline ByteVec png_of(uint32_t width, uint32_t height, int bit_depth, const std::vector<PngText>& texts = {}) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    ByteVec out;
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<ByteVec*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, bit_depth, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_text> chunks(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
        chunks[i].key = const_cast<char*>(texts[i].key.c_str());
        chunks[i].text = const_cast<char*>(texts[i].value.c_str());
    }
    if (!chunks.empty()) png_set_text(png, info, chunks.data(), static_cast<int>(chunks.size()));
    png_write_info(png, info);
    const size_t sample = bit_depth / 8;
    std::vector<uint8_t> row(size_t{width} * 3 * sample);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x)
            for (size_t c = 0; c < 3; ++c) {
                const uint32_t v = (c == 0 ? x * 65535 / std::max(1u, width - 1) : y * 65535 / std::max(1u, height - 1));
                if (sample == 2) {
                    row[(x * 3 + c) * 2] = static_cast<uint8_t>(v >> 8);
                    row[(x * 3 + c) * 2 + 1] = static_cast<uint8_t>(v);
                } else {
                    row[x * 3 + c] = static_cast<uint8_t>(v >> 8);
                }
            }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A HEIF file (HEVC) of the test image, with an Exif block when `tiff` is not empty.
inline void write_heif(const std::filesystem::path& path, uint32_t width, uint32_t height, const ByteVec& tiff = {}) {
    auto check = [](heif_error e) {
        if (e.code != heif_error_Ok) throw std::runtime_error(e.message);
    };
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    check(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder));
    heif_encoder_set_lossy_quality(encoder, 40);
    heif_encoder_set_parameter(encoder, "preset", "ultrafast");  // tests need the file, not the quality
    heif_image* image = nullptr;
    check(heif_image_create(static_cast<int>(width), static_cast<int>(height), heif_colorspace_RGB,
                            heif_chroma_interleaved_RGB, &image));
    check(heif_image_add_plane(image, heif_channel_interleaved, static_cast<int>(width), static_cast<int>(height), 8));
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const RgbImage source = test_image(width, height);
    for (uint32_t y = 0; y < height; ++y)
        std::copy_n(&source.pixels[size_t{y} * width * 3], size_t{width} * 3, plane + size_t{y} * stride);
    heif_image_handle* handle = nullptr;
    check(heif_context_encode_image(ctx, image, encoder, nullptr, &handle));
    if (!tiff.empty()) check(heif_context_add_exif_metadata(ctx, handle, tiff.data(), static_cast<int>(tiff.size())));
    check(heif_context_write_to_file(ctx, path.c_str()));
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
}

inline std::filesystem::path write_file(const TempDir& dir, const std::string& name, const ByteVec& bytes) {
    return dir.write(name, as_text(bytes));
}

}  // namespace dupliscope::testing
