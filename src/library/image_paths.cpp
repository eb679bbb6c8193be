#include "library/image_paths.hpp"

#include <algorithm>
#include <array>

namespace dupliscope {

namespace {

// The folder scanner also takes "nrw" and "rwl"; catalog entries with those are dropped here.
constexpr std::array<std::string_view, 21> kCatalogImageExtensions = {
    "jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff", "webp", "heic", "heif", "raw",
    "cr2", "cr3",  "nef", "arw", "orf", "rw2", "dng",  "pef",  "srw",  "raf"};

constexpr size_t kLongestSuffix = 5;  // "." and four letters

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool is_supported_image_path(std::string_view path) {
    // Folding ASCII letters is all a full Unicode lower-casing could change here: the only other
    // characters that lower-case to ASCII (KELVIN SIGN to "k", and "İ" to "i" plus a combining dot
    // that ends the result) cannot complete any of these suffixes.
    const auto tail_size = std::min(path.size(), kLongestSuffix);
    std::string tail(path.substr(path.size() - tail_size));
    std::ranges::transform(tail, tail.begin(), ascii_lower);
    return std::ranges::any_of(kCatalogImageExtensions, [&](std::string_view ext) {
        return tail.size() > ext.size() && tail.ends_with(ext) && tail[tail.size() - ext.size() - 1] == '.';
    });
}

std::vector<std::string> filter_supported_images(std::vector<std::string> paths) {
    std::erase_if(paths, [](const std::string& path) { return !is_supported_image_path(path); });
    return paths;
}

}  // namespace dupliscope
