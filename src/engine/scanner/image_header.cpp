#include "engine/scanner/image_header.hpp"

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <span>

#include "platform/os_file.hpp"
#include "engine/imaging/image_input.hpp"
#include "engine/imaging/png_input.hpp"
#include "engine/imaging/png_limits.hpp"
#include "engine/imaging/codecs.hpp"
#include "engine/scanner/file_reader.hpp"
#include "engine/scanner/jpeg_segments.hpp"

// BMP headers through stb_image, compiled here with only its BMP reader and private linkage.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace dupliscope {

namespace {

// The most of a JPEG handed to the header reader when its segments lead cleanly to the scan data:
// the frame header sits behind at most a few megabytes of metadata segments.
constexpr uint64_t kMaxHeaderBytes = 16 * 1024 * 1024;
// Where the search in growing prefixes stops: a header that needs it sits in the first kilobytes
// (WebP), or behind a few stray bytes (JPEG); a file whose header is not found by then gets no size.
constexpr uint64_t kMaxHeaderSearchBytes = 1024 * 1024;

struct PrefixOutcome {
    bool done = false;  // true: the answer is final; false: a longer prefix might still succeed
    std::optional<PixelSize> size;
};

// Formats whose header may lie anywhere in the first part of the file are read from growing
// prefixes: most headers fit in the first one, a few need more, none needs the pixels.
template <class TryPrefix>
std::optional<PixelSize> read_growing(const std::string& path, size_t first, TryPrefix&& try_prefix) {
    FileReader file(path, 0);
    if (!file.ok()) return std::nullopt;
    for (uint64_t want = first;; want = std::min(want * 8, kMaxHeaderSearchBytes)) {
        const bool whole = want >= file.size();
        auto bytes = file.read(0, static_cast<size_t>(whole ? file.size() : want));
        if (!bytes) return std::nullopt;
        auto outcome = try_prefix(*bytes, whole);
        if (outcome.done || whole || want == kMaxHeaderSearchBytes) return outcome.size;
    }
}

// A handle per call: one whose header read failed keeps the decoder's half-read marker state and
// fails every later read, so a handle kept per thread would give every later JPEG 0 x 0.
struct TurboDecompressor {
    tjhandle handle = tjInitDecompress();
    TurboDecompressor() = default;
    TurboDecompressor(const TurboDecompressor&) = delete;
    TurboDecompressor& operator=(const TurboDecompressor&) = delete;
    ~TurboDecompressor() {
        if (handle) tjDestroy(handle);
    }
};

std::optional<PixelSize> turbo_header_size(std::span<const uint8_t> bytes) {
    TurboDecompressor tj;
    if (!tj.handle) return std::nullopt;
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    // A warning (stray bytes between segments, say) still leaves a complete frame header.
    if (tjDecompressHeader3(tj.handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                            &subsamp, &colorspace) != 0 &&
        tjGetErrorCode(tj.handle) != TJERR_WARNING)
        return std::nullopt;
    if (width <= 0 || height <= 0) return std::nullopt;
    return PixelSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

std::optional<PixelSize> jpeg_size(const std::string& path) {
    {
        // Usually the segments lead cleanly to the scan data: hand the decoder exactly the bytes
        // before it, however large the metadata in front is.
        FileReader file(path, 4 * 1024);
        if (!file.ok()) return std::nullopt;
        auto header_end = walk_jpeg_segments(file, [](const JpegSegment&) { return true; });
        if (header_end) {
            if (*header_end > kMaxHeaderBytes) return std::nullopt;
            auto header = file.read(0, static_cast<size_t>(*header_end));
            return header ? turbo_header_size(*header) : std::nullopt;
        }
    }
    // Stray bytes between segments, which the decoder tolerates: let it find the frame header in
    // growing prefixes of the file.
    return read_growing(path, 64 * 1024, [](std::span<const uint8_t> b, bool) -> PrefixOutcome {
        if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return {true, std::nullopt};
        // A prefix that stops before the frame header reads as an image without a frame.
        auto size = turbo_header_size(b);
        return {size.has_value(), size};
    });
}

std::optional<PixelSize> webp_size(const std::string& path) {
    return read_growing(path, 4 * 1024, [](std::span<const uint8_t> b, bool) -> PrefixOutcome {
        WebPBitstreamFeatures features;
        const auto status = WebPGetFeatures(b.data(), b.size(), &features);
        if (status == VP8_STATUS_NOT_ENOUGH_DATA) return {false, std::nullopt};
        if (status != VP8_STATUS_OK || features.width <= 0 || features.height <= 0) return {true, std::nullopt};
        return {true, PixelSize{static_cast<uint32_t>(features.width), static_cast<uint32_t>(features.height)}};
    });
}

// The libraries below open files by themselves; they get a regular file opened without blocking
// instead, so a FIFO named like a photo cannot hang the scan.
struct StdioFile {
    FILE* file = nullptr;
    StdioFile() = default;
    StdioFile(const StdioFile&) = delete;
    StdioFile& operator=(const StdioFile&) = delete;
    ~StdioFile() {
        if (file != nullptr) std::fclose(file);
    }
};

bool open_stdio(const std::string& path, StdioFile& out) {
    auto file = open_regular_file(path);
    if (!file) return false;
    out.file = ::fdopen(file->fd.get(), "rb");
    if (out.file == nullptr) return false;
    file->fd.release();  // the FILE owns it now
    return true;
}

[[noreturn]] void png_header_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_header_warning(png_structp, png_const_charp) {}

// The header chunks up to the image data, read under the same limits and through the same reader
// as every PNG decode: text and unknown chunks are stepped over unread, and the reader stops when
// the file's work must. Plain C objects only between setjmp and the return.
bool read_png_header(png_structp png, png_infop info, imaging::PngInput& input, PixelSize& size) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &input, imaging::png_read_input);
    imaging::limit_png_reader(png);
    png_read_info(png, info);
    size = PixelSize{png_get_image_width(png, info), png_get_image_height(png, info)};
    return true;
}

std::optional<PixelSize> png_size(const std::string& path) {
    auto file = open_regular_file(path);
    if (!file) return std::nullopt;
    imaging::FileInput source(*file);
    imaging::PngInput input(source);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_header_error, png_header_warning);
    if (png == nullptr) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    PixelSize size{};
    const bool ok = info != nullptr && read_png_header(png, info, input, size);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (!ok) return std::nullopt;
    return size;
}

std::optional<PixelSize> gif_size(const std::string& path) {
    auto file = open_regular_file(path);
    if (!file) return std::nullopt;
    int error = 0;
    // giflib owns the descriptor from here, and closes it even when the open fails.
    GifFileType* gif = DGifOpenFileHandle(file->fd.release(), &error);
    if (gif == nullptr) return std::nullopt;
    // The logical screen is the size the file declares for every frame.
    PixelSize size{static_cast<uint32_t>(gif->SWidth), static_cast<uint32_t>(gif->SHeight)};
    DGifCloseFile(gif, &error);
    return size;
}

std::optional<PixelSize> bmp_size(const std::string& path) {
    StdioFile file;
    if (!open_stdio(path, file)) return std::nullopt;
    int width = 0, height = 0, components = 0;
    if (!stbi_info_from_file(file.file, &width, &height, &components) || width <= 0 || height <= 0) return std::nullopt;
    return PixelSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

// Through the image decoder's own TIFF open, so the scan's size read has the same limits.
std::optional<PixelSize> tiff_size(const std::string& path) {
    auto file = open_regular_file(path);
    if (!file) return std::nullopt;
    imaging::FileInput input(*file);
    auto size = imaging::tiff_size(input);
    if (!size) return std::nullopt;
    return PixelSize{size->first, size->second};
}

}  // namespace

std::optional<PixelSize> read_header_size(const std::string& path, HeaderFormat format) {
    switch (format) {
        case HeaderFormat::jpeg: return jpeg_size(path);
        case HeaderFormat::png: return png_size(path);
        case HeaderFormat::gif: return gif_size(path);
        case HeaderFormat::bmp: return bmp_size(path);
        case HeaderFormat::tiff: return tiff_size(path);
        case HeaderFormat::webp: return webp_size(path);
        case HeaderFormat::none: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace dupliscope
