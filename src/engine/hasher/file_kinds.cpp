/*
 * Classifies photos by file name alone: the HEIC test compares a lower-cased extension, while the
 * RAW test hands the native path to the scanner's own check.
 */
#include "engine/hasher/file_kinds.hpp"

#include "engine/scanner/file_types.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/utf8.hpp"

namespace dupliscope {

namespace {

// The extension as ASCII-lower-cased text, or nothing (no extension, or not valid UTF-8).
std::optional<std::string> lower_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // A trailing dot passes this test: "photo." gives an empty extension, which then equals none
    // of the four HEIC names.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return std::nullopt;
    // Only A to Z change, so the bytes of multi-byte UTF-8 characters stay intact.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace

bool is_heic_file(const std::filesystem::path& path) {
    const auto ext = lower_extension(path);
    return ext && (*ext == "heic" || *ext == "heif" || *ext == "heics" || *ext == "heifs");
}

bool is_raw_camera_file(const std::filesystem::path& path) { return is_raw_extension(path.native()); }

}  // namespace dupliscope
