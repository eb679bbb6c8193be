#include "engine/core/file_work_limit.hpp"
#include "engine/heic/read_only_file.hpp"
#include "engine/imaging/image.hpp"
#include "engine/scanner/jpeg_spans.hpp"
#include "engine/scanner/raw_declared_size.hpp"
#include "engine/thumbnails/thumbnails.hpp"

namespace dupliscope {

JpegResult extract_embedded_jpeg(const std::filesystem::path& path, size_t limit, std::string* why_none) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return std::unexpected(std::move(file.error()));
    std::vector<uint8_t> head(limit, 0);
    const auto got = file->read_once(0, head);
    if (!got) return std::unexpected(got.error());
    head.resize(*got);

    // The first start is the file's own image (or a RAW's first marker), never a preview.
    const auto candidates = find_jpeg_candidates(head);
    std::optional<ByteSpan> best;
    uint64_t best_pixels = 0;
    std::string failure = "the file holds no complete embedded JPEG";
    for (size_t i = 1; i < candidates.size(); ++i) {
        // Out of time: no preview, as for a file without one.
        if (stop_file_work()) {
            if (why_none != nullptr) *why_none = file_work_stop_text();
            return JpegBytes{};
        }
        const auto& span = candidates[i].span;
        if (!span) continue;
        // A span can only beat the best when it has more bytes than the best has pixels: this
        // cheap test spares decoding the small ones.
        if (span->length <= best_pixels) continue;
        const auto bytes = std::span<const uint8_t>(head).subspan(span->offset, span->length);
        // Decoding at the smallest scale proves the span decodes; the header gives its size.
        const auto size = read_image_size(bytes);
        if (!size) {
            failure = size.error();
            continue;
        }
        if (auto decoded = decode_image_bytes(bytes, DecodeOptions{1, 1}); !decoded) {
            failure = std::move(decoded.error());
            continue;
        }
        const uint64_t pixels = uint64_t{size->first} * size->second;
        if (pixels > best_pixels) {
            best = span;
            best_pixels = pixels;
        }
    }
    if (!best) {
        if (why_none != nullptr) *why_none = std::move(failure);
        return JpegBytes{};
    }
    return JpegBytes(head.begin() + static_cast<ptrdiff_t>(best->offset),
                     head.begin() + static_cast<ptrdiff_t>(best->offset + best->length));
}

}  // namespace dupliscope

namespace dupliscope {

uint64_t raw_declared_picture(const std::filesystem::path& path) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return 0;
    std::vector<uint8_t> head(kRawDirectoryHeadBytes, 0);
    const auto got = file->read_once(0, head);
    head.resize(got.value_or(0));
    return largest_declared_raw_picture(head);
}

}  // namespace dupliscope
