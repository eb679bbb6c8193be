/*
 * Sorts paths into photo, RAW and header-readable kinds from the name alone, without opening a
 * file. The path functions cut out the final component, then its extension, fold that to lower
 * case and compare it with the fixed lists; is_supported_extension starts from a bare extension.
 * The name and extension are views into the caller's text, which must outlive them.
 */
#include "engine/scanner/file_types.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "engine/core/utf8.hpp"

namespace dupliscope {

namespace {

// Kept apart from the other formats because is_raw_extension consults this list alone. Entries
// must be lower case, since only the file's extension is folded.
constexpr std::array<std::string_view, 13> kRawExtensions = {"raw", "cr2", "cr3", "nef", "arw", "dng", "orf",
                                                             "rw2", "pef", "srw", "raf", "nrw", "rwl"};
constexpr std::array<std::string_view, 10> kImageExtensions = {"jpg", "jpeg", "png", "gif",  "bmp",
                                                               "tif", "tiff", "webp", "heic", "heif"};

// All the extensions are short ASCII words; anything longer, or not valid UTF-8, is no match.
// Non-ASCII letters never lower-case to one of them, so ASCII folding decides.
std::optional<std::string> lowered_extension(std::string_view extension) {
    // Four is the length of the longest entries, such as "jpeg" and "heic"; a longer entry in
    // either list would never match unless this limit grew too.
    if (extension.size() > 4 || !is_valid_utf8(extension)) return std::nullopt;
    std::string lower(extension);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

// "/a/b.jpg/" gives "b.jpg", and a path without a slash is its own name.
std::optional<std::string_view> file_name_of(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "..") return std::nullopt;
    return name;
}

// "a.tar.JPG" gives "JPG". "photo." gives an empty extension rather than nothing, and that matches
// no list entry.
std::optional<std::string_view> file_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool is_supported_extension(std::string_view extension) {
    auto lower = lowered_extension(extension);
    return lower && (contains(kImageExtensions, *lower) || contains(kRawExtensions, *lower));
}

bool is_raw_extension(std::string_view path) {
    auto name = file_name_of(path);
    auto ext = name ? file_extension(*name) : std::nullopt;
    if (!ext) return false;
    auto lower = lowered_extension(*ext);
    return lower && contains(kRawExtensions, *lower);
}

// none covers both a missing extension and a known photo type without a header format here, such
// as "heic" or "nef", so it doesn't mean the file is unsupported.
HeaderFormat header_format_for(std::string_view path) {
    auto name = file_name_of(path);
    auto ext = name ? file_extension(*name) : std::nullopt;
    if (!ext) return HeaderFormat::none;
    auto lower = lowered_extension(*ext);
    if (!lower) return HeaderFormat::none;
    if (*lower == "jpg" || *lower == "jpeg") return HeaderFormat::jpeg;
    if (*lower == "png") return HeaderFormat::png;
    if (*lower == "gif") return HeaderFormat::gif;
    if (*lower == "bmp") return HeaderFormat::bmp;
    if (*lower == "tif" || *lower == "tiff") return HeaderFormat::tiff;
    if (*lower == "webp") return HeaderFormat::webp;
    return HeaderFormat::none;
}

}  // namespace dupliscope
