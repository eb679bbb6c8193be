#pragma once
// JPEG files whose scan layout TurboJPEG cannot choose, written through libjpeg's own API: a
// sequential (baseline) file with one scan per component, which libjpeg decodes by keeping every
// DCT coefficient of the image until the last scan, as it does for a progressive file.
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/imaging/image.hpp"

namespace dupliscope::testing {

// Compresses `rows` rows of `width` samples of `components` channels; `row(y, buffer)` fills one
// row. With `one_scan_per_component` each component gets a sequential scan of its own.
template <class Row>
std::string libjpeg_encode(uint32_t width, uint32_t height, int components, bool one_scan_per_component,
                           int quality, Row&& row) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    std::vector<jpeg_scan_info> scans(static_cast<size_t>(components));
    if (one_scan_per_component) {
        for (int c = 0; c < components; ++c) scans[static_cast<size_t>(c)] = {1, {c, 0, 0, 0}, 0, 63, 0, 0};
        cinfo.scan_info = scans.data();
        cinfo.num_scans = components;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> buffer(size_t{width} * static_cast<size_t>(components));
    for (uint32_t y = 0; y < height; ++y) {
        row(y, buffer.data());
        JSAMPROW rows[] = {buffer.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return bytes;
}

inline std::string libjpeg_rgb(const RgbImage& img, bool one_scan_per_component, int quality = 90) {
    return libjpeg_encode(img.width, img.height, 3, one_scan_per_component, quality,
                          [&](uint32_t y, JSAMPLE* row) {
                              std::copy_n(img.pixels.data() + size_t{y} * img.width * 3, size_t{img.width} * 3, row);
                          });
}

// A side x side mid-grey JPEG of three full-resolution components, one sequential scan each. libjpeg
// would buffer the coefficients of all three components while compressing it too, so the file is
// put together from one streamed greyscale encode instead: its tables, a frame header naming
// three components, and its one scan three times over, once per component.
inline std::string grey_one_scan_per_component_jpeg(uint32_t side) {
    const std::string grey =
        libjpeg_encode(side, side, 1, false, 75, [&](uint32_t, JSAMPLE* row) { std::fill_n(row, side, 128); });
    auto segment_at = [&](size_t p) { return grey.substr(p, 2 + ((uint8_t(grey[p + 2]) << 8) | uint8_t(grey[p + 3]))); };
    std::string tables, frame, scan_data;
    for (size_t p = 2; p + 4 <= grey.size();) {
        const uint8_t marker = static_cast<uint8_t>(grey[p + 1]);
        const std::string segment = segment_at(p);
        if (marker == 0xDB || marker == 0xC4) tables += segment;
        if (marker == 0xC0) frame = segment;
        if (marker == 0xDA) {
            scan_data = grey.substr(p + segment.size(), grey.size() - 2 - (p + segment.size()));  // up to EOI
            break;
        }
        p += segment.size();
    }
    if (frame.size() != 2 + 11 || scan_data.empty()) throw std::runtime_error("unexpected greyscale JPEG layout");
    auto be16 = [](size_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; };
    std::string out = "\xFF\xD8" + tables;
    out += "\xFF\xC0" + be16(8 + 3 * 3) + frame.substr(4, 5) + std::string(1, 3);
    for (char id : {1, 2, 3}) out += std::string{id, 0x11, 0};  // full resolution, quantisation table 0
    for (char id : {1, 2, 3}) out += "\xFF\xDA" + be16(6 + 2) + std::string{1, id, 0, 0, 63, 0} + scan_data;
    return out + "\xFF\xD9";
}

}  // namespace dupliscope::testing
