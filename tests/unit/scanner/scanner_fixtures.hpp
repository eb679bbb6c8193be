#pragma once
// Small image files made by the tests with the real codecs, and Exif tags written into them.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/records.hpp"

namespace dupliscope::testing {

std::string encode_test_jpeg(int width, int height);
std::string encode_test_png(int width, int height);
std::string encode_test_webp(int width, int height);
std::string encode_test_gif(int width, int height);
std::string encode_test_bmp(int width, int height);
void write_test_tiff(const std::filesystem::path& path, int width, int height);

// One Exif tag to write: its Exiv2 key, and either ASCII text or a list of 16-bit numbers.
struct ExifTag {
    std::string key;
    std::string ascii;
    std::vector<uint16_t> shorts;  // when non-empty the tag is written as SHORT values
};
ExifTag ascii_tag(std::string key, std::string text);
ExifTag short_tag(std::string key, std::vector<uint16_t> values);

// Replaces the Exif data of an existing JPEG, TIFF or WebP file.
void write_exif(const std::filesystem::path& path, const std::vector<ExifTag>& tags);
// A PNG file whose Exif data sits in an eXIf chunk before the image data.
void write_png_with_exif(const std::filesystem::path& path, int width, int height, const std::vector<ExifTag>& tags);

// The Exif TIFF block of the given tags, little-endian.
std::vector<uint8_t> exif_tiff_block(const std::vector<ExifTag>& tags);

void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// The paths of scanned photos, in their order.
inline std::vector<std::string> paths_of(const std::vector<ImageMetadata>& photos) {
    std::vector<std::string> out;
    for (const auto& p : photos) out.push_back(p.path);
    return out;
}

}  // namespace dupliscope::testing
