// The public decoding entry points: choose the format (by extension or by content), decode into
// the caller's image or into this thread's scratch memory, and fit.
#include <algorithm>
#include <new>
#include <stdexcept>

#include "engine/imaging/codecs.hpp"
#include "engine/imaging/file_bytes.hpp"
#include "engine/imaging/resample.hpp"
#include "engine/imaging/resize.hpp"

namespace dupliscope {

namespace imaging {

uint8_t* VectorSink::allocate(size_t bytes) {
    try {
        out_.resize(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
    return out_.data();
}

std::expected<void, std::string> check_declared_size(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) return std::unexpected("the image has no pixels");
    if (width * height > kMaxDecodePixels)
        return std::unexpected("the image is too large to decode: " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels");
    return {};
}

DecodeResult decode_format(ImageFormat format, std::span<const uint8_t> bytes, const DecodeOptions& options,
                           PixelSink& sink) {
    switch (format) {
        case ImageFormat::jpeg: return decode_jpeg(bytes, options, sink);
        case ImageFormat::png: return decode_png(bytes, sink);
        case ImageFormat::gif: return decode_gif(bytes, sink);
        case ImageFormat::bmp: return decode_bmp(bytes, sink);
        case ImageFormat::tiff: return decode_tiff(bytes, sink);
        case ImageFormat::webp: return decode_webp(bytes, sink);
    }
    return std::unexpected("unsupported image format");
}

namespace {

constexpr const char* kUnsupported = "The image format could not be determined";
constexpr const char* kNoDecoder = "The file extension does not name a supported image format";
constexpr const char* kOutOfMemory = "out of memory while decoding the image";

// Large buffers are given back once a decode is done with them.
struct TrimAfter {
    ~TrimAfter() {
        ThreadScratch& s = thread_scratch();
        s.file.trim(kScratchKeepBytes);
        s.pixels.trim(kScratchKeepBytes);
    }
};

ImageResult to_image(DecodeResult decoded, std::vector<uint8_t>&& pixels) {
    if (!decoded) return std::unexpected(decoded.error());
    RgbImage image;
    image.width = decoded->width;
    image.height = decoded->height;
    image.pixels = std::move(pixels);
    return image;
}

ImageResult fit(DecodeResult decoded, uint32_t box_width, uint32_t box_height) {
    if (!decoded) return std::unexpected(decoded.error());
    const auto [w, h] = fit_dimensions(decoded->full_width, decoded->full_height, box_width, box_height);
    const RgbView view{decoded->width, decoded->height, size_t{decoded->width} * 3, decoded->pixels};
    return area_resize(view, w, h);
}

template <class Fn>
ImageResult guarded(Fn&& fn) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return std::unexpected(kOutOfMemory);
    } catch (const std::length_error&) {
        return std::unexpected(kOutOfMemory);
    }
}

std::expected<std::span<const uint8_t>, std::string> read_whole(const std::filesystem::path& path) {
    return read_file_head(path, kMaxImageFileBytes, thread_scratch().file);
}

}  // namespace
}  // namespace imaging

using namespace imaging;

std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (ext.size() < 2) return std::nullopt;
    ext.erase(0, 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == "jpg" || ext == "jpeg") return ImageFormat::jpeg;
    if (ext == "png") return ImageFormat::png;
    if (ext == "gif") return ImageFormat::gif;
    if (ext == "bmp") return ImageFormat::bmp;
    if (ext == "tif" || ext == "tiff") return ImageFormat::tiff;
    if (ext == "webp") return ImageFormat::webp;
    return std::nullopt;
}

std::optional<ImageFormat> format_from_content(std::span<const uint8_t> b) {
    auto starts = [&](std::initializer_list<uint8_t> magic, size_t at = 0) {
        if (b.size() < at + magic.size()) return false;
        return std::equal(magic.begin(), magic.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    };
    if (starts({0xFF, 0xD8, 0xFF})) return ImageFormat::jpeg;
    if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ImageFormat::png;
    if (starts({'G', 'I', 'F', '8', '7', 'a'}) || starts({'G', 'I', 'F', '8', '9', 'a'})) return ImageFormat::gif;
    if (starts({'B', 'M'})) return ImageFormat::bmp;
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) || starts({'I', 'I', 43, 0}) || starts({'M', 'M', 0, 43}))
        return ImageFormat::tiff;
    if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return ImageFormat::webp;
    return std::nullopt;
}

namespace imaging {
namespace {

// The decode into a buffer of its own, which the image then keeps.
ImageResult decode_to_new_buffer(ImageFormat format, std::span<const uint8_t> bytes, const DecodeOptions& options) {
    std::vector<uint8_t> pixels;
    VectorSink sink(pixels);
    auto decoded = decode_format(format, bytes, options, sink);
    return to_image(std::move(decoded), std::move(pixels));
}

// The decode into this thread's reusable buffer, fitted into the box.
ImageResult decode_and_fit(ImageFormat format, std::span<const uint8_t> bytes, uint32_t box_width,
                           uint32_t box_height, const DecodeOptions& options) {
    ScratchSink sink(thread_scratch().pixels);
    return fit(decode_format(format, bytes, options, sink), box_width, box_height);
}

// Reads a whole file into this thread's reusable buffer and decodes it with the decoder its
// extension names.
template <class Decode>
ImageResult decode_file(const std::filesystem::path& path, Decode&& decode) {
    const auto format = format_from_extension(path);
    if (!format) return std::unexpected(kNoDecoder);
    return guarded([&]() -> ImageResult {
        TrimAfter trim;
        auto bytes = read_whole(path);
        if (!bytes) return std::unexpected(bytes.error());
        return decode(*format, *bytes);
    });
}

}  // namespace
}  // namespace imaging

ImageResult decode_image_bytes(std::span<const uint8_t> bytes, const DecodeOptions& options) {
    const auto format = format_from_content(bytes);
    if (!format) return std::unexpected(kUnsupported);
    return guarded([&] { return decode_to_new_buffer(*format, bytes, options); });
}

ImageResult decode_image_file(const std::filesystem::path& path, const DecodeOptions& options) {
    return decode_file(path, [&](ImageFormat format, std::span<const uint8_t> bytes) {
        return decode_to_new_buffer(format, bytes, options);
    });
}

ImageResult decode_image_bytes_fit(std::span<const uint8_t> bytes, uint32_t box_width, uint32_t box_height,
                                   const DecodeOptions& options) {
    const auto format = format_from_content(bytes);
    if (!format) return std::unexpected(kUnsupported);
    return guarded([&]() -> ImageResult {
        TrimAfter trim;
        return decode_and_fit(*format, bytes, box_width, box_height, options);
    });
}

ImageResult decode_image_file_fit(const std::filesystem::path& path, uint32_t box_width, uint32_t box_height,
                                  const DecodeOptions& options) {
    return decode_file(path, [&](ImageFormat format, std::span<const uint8_t> bytes) {
        return decode_and_fit(format, bytes, box_width, box_height, options);
    });
}

std::expected<ImageSize, std::string> read_image_size(std::span<const uint8_t> bytes) {
    const auto format = format_from_content(bytes);
    if (!format) return std::unexpected(kUnsupported);
    switch (*format) {
        case ImageFormat::jpeg: return jpeg_size(bytes);
        case ImageFormat::png: return png_size(bytes);
        case ImageFormat::gif: return gif_size(bytes);
        case ImageFormat::bmp: return bmp_size(bytes);
        case ImageFormat::tiff: return tiff_size(bytes);
        case ImageFormat::webp: return webp_size(bytes);
    }
    return std::unexpected(kUnsupported);
}

std::expected<ImageSize, std::string> read_image_file_size(const std::filesystem::path& path) {
    const auto format = format_from_extension(path);
    if (!format) return std::unexpected(kNoDecoder);
    if (*format == ImageFormat::tiff) return tiff_file_size(path);
    // Every header but JPEG's sits in the first few hundred bytes; a JPEG's frame header follows
    // its metadata segments, which rarely exceed the first 256 KiB (else read on to the end).
    TrimAfter trim;
    ScratchBuffer& head = thread_scratch().file;
    const uint64_t first = *format == ImageFormat::jpeg ? uint64_t{256} << 10 : 4096;
    auto bytes = read_file_head(path, first, head);
    if (!bytes) return std::unexpected(bytes.error());
    if (format_from_content(*bytes) != format) return std::unexpected("The file content does not match its extension");
    auto size = read_image_size(*bytes);
    if (!size && *format == ImageFormat::jpeg && bytes->size() == first) {
        bytes = read_file_head(path, kMaxImageFileBytes, head);
        if (!bytes) return std::unexpected(bytes.error());
        size = read_image_size(*bytes);
    }
    return size;
}

}  // namespace dupliscope
