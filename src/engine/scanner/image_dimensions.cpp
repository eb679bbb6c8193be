#include "engine/scanner/image_dimensions.hpp"

#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "engine/scanner/exif_summary.hpp"
#include "engine/scanner/file_types.hpp"
#include "engine/scanner/image_header.hpp"
#include "engine/scanner/jpeg_spans.hpp"

namespace dupliscope {

namespace {

constexpr uint64_t kMaxPreviewPixels = 250'000'000;

struct TurboDecoder {
    tjhandle handle = tjInitDecompress();
    std::vector<unsigned char> pixels;  // reused: fresh memory costs more to touch than to decode into
    ~TurboDecoder() {
        if (handle) tjDestroy(handle);
    }
};

// Decodes a whole embedded JPEG and answers its size; a JPEG the decoder warns about does not count.
std::optional<std::pair<uint32_t, uint32_t>> decoded_jpeg_size(std::span<const uint8_t> span) {
    // The format is known from the leading bytes; anything else there is not a JPEG image.
    if (span.size() < 3 || span[0] != 0xFF || span[1] != 0xD8 || span[2] != 0xFF) return std::nullopt;
    thread_local TurboDecoder tj;
    if (!tj.handle) return std::nullopt;
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    const auto length = static_cast<unsigned long>(span.size());
    if (tjDecompressHeader3(tj.handle, span.data(), length, &width, &height, &subsamp, &colorspace) != 0 ||
        width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kMaxPreviewPixels)
        return std::nullopt;
    tj.pixels.resize(size_t(width) * size_t(height) * 3);
    if (tjDecompress2(tj.handle, span.data(), length, tj.pixels.data(), width, 0, height, TJPF_RGB,
                      TJFLAG_STOPONWARNING) != 0)
        return std::nullopt;
    return std::pair{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {0, 0};
    std::vector<uint8_t> head(kRawPreviewSearchBytes);
    // One read request: what it returns is what gets searched.
    const ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (got < 0) return {0, 0};
    head.resize(static_cast<size_t>(got));
    return largest_embedded_jpeg_size(head);
}

}  // namespace

std::pair<uint32_t, uint32_t> largest_embedded_jpeg_size(std::span<const uint8_t> bytes) {
    std::pair<uint32_t, uint32_t> best{0, 0};
    uint32_t best_area = 0;
    for (const auto& candidate : find_jpeg_candidates(bytes)) {
        if (!candidate.span) continue;
        auto size = decoded_jpeg_size(bytes.subspan(candidate.span->offset, candidate.span->length));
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
    if (is_raw_extension(path)) {
        if (auto size = exif_raw_size(path)) return *size;
        return raw_preview_size(path);
    }
    if (auto size = read_header_size(path, header_format_for(path))) return *size;
    return {0, 0};
}

}  // namespace dupliscope
