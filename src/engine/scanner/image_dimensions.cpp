#include "engine/scanner/image_dimensions.hpp"

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/os_file.hpp"
#include "engine/imaging/heif_decode.hpp"
#include "engine/imaging/image.hpp"
#include "engine/scanner/exif_summary.hpp"
#include "engine/scanner/file_types.hpp"
#include "engine/scanner/image_header.hpp"
#include "engine/core/file_work_limit.hpp"
#include "engine/scanner/jpeg_spans.hpp"

namespace dupliscope {

namespace {

// Decodes a whole embedded image, its format recognised from its leading bytes, with the decoder
// every other reader of embedded previews uses, so they all agree on which previews decode. The
// smallest DCT scale reads every byte as a full decode does, in a 64th of the memory; the
// header gives the size.
std::optional<std::pair<uint32_t, uint32_t>> decoded_size(std::span<const uint8_t> span) {
    const auto size = read_image_size(span);
    if (!size) return std::nullopt;
    auto image = decode_image_bytes(span, DecodeOptions{1, 1});
    if (!image || image->empty()) return std::nullopt;
    return *size;
}

std::optional<std::pair<uint32_t, uint32_t>> exif_raw_size(const std::string& path) {
    auto exif = read_exif_summary(path);
    if (!exif) return std::nullopt;
    auto width = exif->image_width ? exif->image_width : exif->pixel_x_dimension;
    auto height = exif->image_length ? exif->image_length : exif->pixel_y_dimension;
    if (!width || !height || *width == 0 || *height == 0) return std::nullopt;
    return std::pair{*width, *height};
}

std::pair<uint32_t, uint32_t> raw_preview_size(const std::string& path) {
    auto file = open_regular_file(path);
    if (!file) return {0, 0};
    std::vector<uint8_t> head(kRawPreviewSearchBytes);
    // One read request: what it returns is what gets searched.
    const ssize_t got = ::read(file->fd.get(), head.data(), head.size());
    if (got < 0) return {0, 0};
    head.resize(static_cast<size_t>(got));
    return largest_embedded_jpeg_size(head);
}

bool is_heif_extension(const std::string& path) {
    const auto name = file_name_of(path);
    const auto ext = name ? file_extension(*name) : std::nullopt;
    if (!ext || ext->size() != 4) return false;
    std::string lower(*ext);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "heic" || lower == "heif";
}

}  // namespace

std::pair<uint32_t, uint32_t> largest_embedded_jpeg_size(std::span<const uint8_t> bytes) {
    std::pair<uint32_t, uint32_t> best{0, 0};
    uint32_t best_area = 0;
    for (const auto& candidate : find_jpeg_candidates(bytes)) {
        // Out of time or cancelled: no size, as for an unreadable file.
        if (stop_file_work()) return {0, 0};
        if (!candidate.span) continue;
        auto size = decoded_size(bytes.subspan(candidate.span->offset, candidate.span->length));
        if (!size) continue;
        const uint32_t area = size->first * size->second;  // wraps like the 32-bit product it stands for
        if (area > best_area) {
            best = *size;
            best_area = area;
        }
    }
    return best;
}

std::pair<uint32_t, uint32_t> read_image_dimensions(const std::string& path) {
    FileWorkScope work(FileWorkScope::Cancel::honoured);
    if (is_raw_extension(path)) {
        if (auto size = exif_raw_size(path)) return *size;
        // The file declares no size of its own: its previews get the base allowance and no more.
        EmbeddedCopiesScope copies(0);
        return raw_preview_size(path);
    }
    if (is_heif_extension(path)) return read_heif_size(path).value_or(std::pair<uint32_t, uint32_t>{0, 0});
    if (auto size = read_header_size(path, header_format_for(path))) return *size;
    return {0, 0};
}

}  // namespace dupliscope
