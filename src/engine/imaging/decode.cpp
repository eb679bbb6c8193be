// The public decoding entry points: choose the format (by extension or by content), decode into
// the caller's image or into this thread's scratch memory, and fit.
#include <algorithm>
#include <new>
#include <stdexcept>

#include "platform/os_file.hpp"
#include "engine/imaging/codecs.hpp"
#include "engine/imaging/file_bytes.hpp"
#include "engine/core/file_work_limit.hpp"
#include "engine/imaging/resample.hpp"
#include "engine/imaging/resize.hpp"

namespace dupliscope {

static_assert(kFileWorkLargestPicture == kMaxDecodePixels,
              "a file's work allowance grows up to the largest picture any decoder accepts");

namespace imaging {

uint8_t* VectorSink::obtain(size_t bytes) {
    // Zero-filling a few hundred megabytes takes seconds where page faults are slow: it is done
    // in steps, so a cancel or the file's allowance is not kept waiting behind it.
    constexpr size_t kStep = size_t{64} << 20;
    try {
        out_.reserve(bytes);
        for (size_t filled = 0; filled < bytes; filled = out_.size()) {
            if (stop_file_work()) return nullptr;
            out_.resize(std::min(bytes, filled + kStep));
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
    return out_.data();
}

std::string PixelSink::failure() const {
    if (stop_file_work()) return file_work_stop_text();
    return refused_ ? kNeedsMoreMemoryText : "out of memory";
}

std::expected<void, std::string> check_declared_size(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) return std::unexpected("the image has no pixels");
    if (width * height > kMaxDecodePixels)
        return std::unexpected("the image is too large to decode: " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels");
    return {};
}

bool reads_as_it_goes(ImageFormat format) {
    return format == ImageFormat::png || format == ImageFormat::gif || format == ImageFormat::tiff;
}

DecodeResult decode_format_input(ImageFormat format, ImageInput& input, PixelSink& sink) {
    switch (format) {
        case ImageFormat::png:
            return decode_png(input, sink);
        case ImageFormat::gif:
            return decode_gif(input, sink);
        case ImageFormat::tiff:
            return decode_tiff(input, sink);
        default:
            break;
    }
    return std::unexpected("unsupported image format");
}

DecodeResult decode_format(ImageFormat format, std::span<const uint8_t> bytes, const DecodeOptions& options,
                           PixelSink& sink) {
    if (reads_as_it_goes(format)) {
        MemoryInput input(bytes);
        return decode_format_input(format, input, sink);
    }
    switch (format) {
        case ImageFormat::jpeg:
            return decode_jpeg(bytes, options, sink);
        case ImageFormat::bmp:
            return decode_bmp(bytes, sink);
        case ImageFormat::webp:
            return decode_webp(bytes, sink);
        default:
            break;
    }
    return std::unexpected("unsupported image format");
}

namespace {

constexpr const char* kUnsupported = "The image format could not be determined";
constexpr const char* kNoDecoder = "The file extension does not name a supported image format";
constexpr const char* kOutOfMemory = "out of memory while decoding the image";
// A JPEG's frame header follows its metadata segments: the first 256 KiB nearly always hold it,
// and no real file needs more than this to reach it.
constexpr uint64_t kJpegHeaderFirstBytes = uint64_t{256} << 10;
constexpr uint64_t kJpegHeaderMaxBytes = uint64_t{16} << 20;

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
    // Decoders that narrow four bytes a pixel to three in place leave a longer buffer.
    image.pixels.resize(size_t{image.width} * image.height * 3);
    return image;
}

ImageResult fit(DecodeResult decoded, uint32_t box_width, uint32_t box_height) {
    if (!decoded) return std::unexpected(decoded.error());
    // A decode that ended past the file's allowance is not fitted (seconds for the largest).
    if (stop_file_work()) return std::unexpected(file_work_stop_text());
    const auto [w, h] = fit_dimensions(decoded->full_width, decoded->full_height, box_width, box_height);
    const RgbView view{decoded->width, decoded->height, size_t{decoded->width} * 3, decoded->pixels};
    RgbImage fitted = area_resize(view, w, h);
    if (fitted.empty()) return std::unexpected(file_work_stop_text());
    return fitted;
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
    if (starts({'G', 'I', 'F', '8', '7', 'a'}) || starts({'G', 'I', 'F', '8', '9', 'a'}))
        return ImageFormat::gif;
    if (starts({'B', 'M'})) return ImageFormat::bmp;
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) || starts({'I', 'I', 43, 0}) ||
        starts({'M', 'M', 0, 43}))
        return ImageFormat::tiff;
    if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return ImageFormat::webp;
    return std::nullopt;
}

namespace imaging {
namespace {

// What one decode reads: bytes in memory, or a file read as the decoder goes.
struct Source {
    ImageFormat format;
    std::span<const uint8_t> bytes;
    ImageInput* input = nullptr;
};

DecodeResult decode_source(const Source& source, const DecodeOptions& options, PixelSink& sink) {
    if (source.input != nullptr) return decode_format_input(source.format, *source.input, sink);
    return decode_format(source.format, source.bytes, options, sink);
}

// The decode into a buffer of its own, which the image then keeps.
ImageResult decode_to_new_buffer(const Source& source, const DecodeOptions& options, BudgetHold& hold) {
    std::vector<uint8_t> pixels;
    VectorSink sink(hold, pixels);
    auto decoded = decode_source(source, options, sink);
    return to_image(std::move(decoded), std::move(pixels));
}

// The decode into this thread's reusable buffer, fitted into the box.
ImageResult decode_and_fit(const Source& source, uint32_t box_width, uint32_t box_height,
                           const DecodeOptions& options, BudgetHold& hold) {
    if (source.format == ImageFormat::png) {
        if (source.input != nullptr) return decode_png_fit(*source.input, box_width, box_height, hold);
        MemoryInput input(source.bytes);
        return decode_png_fit(input, box_width, box_height, hold);
    }
    ScratchSink sink(hold, thread_scratch().pixels);
    return fit(decode_source(source, options, sink), box_width, box_height);
}

// What a decode of a file read whole will charge, when its header tells before the file is read:
// a BMP's reader decodes into a buffer of its own that is then copied, so the file and two
// pictures. Nothing when it cannot tell (JPEG's scaled decodes charge what they need as they go).
uint64_t whole_decode_need(ImageFormat format, const RegularFile& file) {
    if (format != ImageFormat::bmp) return 0;
    uint8_t head[256];
    const auto got = pread_fully(file.fd.get(), head, 0);
    if (!got) return 0;
    const auto size = bmp_size({head, *got});
    if (!size || !check_declared_size(size->first, size->second)) return 0;
    return file.size() + 2 * (uint64_t{size->first} * size->second * 3);
}

// Why the budget refused a file read whole, in the words of the format's decoder.
std::string memory_refused(ImageFormat format) {
    const char* prefix = format == ImageFormat::jpeg ? "JPEG decode: " : format == ImageFormat::bmp ? "BMP: " : "WebP: ";
    return prefix + std::string(stop_file_work() ? file_work_stop_text() : kNeedsMoreMemoryText);
}

// Opens a regular file (never blocking on a FIFO) and decodes it with the decoder of `format`
// (nothing: the extension named no decoder): PNG, GIF and TIFF read the file as they go, the
// others get it whole in this thread's reusable buffer, its size taken from the decode's share of
// the budget.
template <class Decode>
ImageResult decode_file(const std::filesystem::path& path, std::optional<ImageFormat> format, BudgetHold& hold,
                        Decode&& decode) {
    if (!format) return std::unexpected(kNoDecoder);
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    return guarded([&]() -> ImageResult {
        TrimAfter trim;
        if (reads_as_it_goes(*format)) {
            FileInput input(*file);
            return decode(Source{*format, {}, &input}, hold);
        }
        if (!hold.prepay(whole_decode_need(*format, *file)) || !hold.grow(file->size()))
            return std::unexpected(memory_refused(*format));
        auto bytes = read_file_head(*file, file->size(), thread_scratch().file);
        if (!bytes) return std::unexpected(bytes.error());
        return decode(Source{*format, *bytes}, hold);
    });
}

}  // namespace
}  // namespace imaging

ImageResult decode_image_bytes(std::span<const uint8_t> bytes, const DecodeOptions& options) {
    BudgetHold hold;
    return imaging::decode_image_bytes_held(bytes, options, hold);
}

ImageResult decode_image_file(const std::filesystem::path& path, const DecodeOptions& options) {
    BudgetHold hold;
    return imaging::decode_image_file_held(path, options, hold);
}

namespace imaging {

ImageResult decode_image_bytes_held(std::span<const uint8_t> bytes, const DecodeOptions& options, BudgetHold& hold) {
    const auto format = format_from_content(bytes);
    if (!format) return std::unexpected(kUnsupported);
    return guarded([&] { return decode_to_new_buffer(Source{*format, bytes}, options, hold); });
}

ImageResult decode_image_file_held(const std::filesystem::path& path, const DecodeOptions& options,
                                   BudgetHold& hold) {
    return decode_file(path, format_from_extension(path), hold, [&](const Source& source, BudgetHold& held) {
        return decode_to_new_buffer(source, options, held);
    });
}

}  // namespace imaging

ImageResult decode_image_bytes_fit(std::span<const uint8_t> bytes, uint32_t box_width, uint32_t box_height,
                                   const DecodeOptions& options) {
    const auto format = format_from_content(bytes);
    if (!format) return std::unexpected(kUnsupported);
    return guarded([&]() -> ImageResult {
        BudgetHold hold;  // given back after the large buffers are
        TrimAfter trim;
        return decode_and_fit(Source{*format, bytes}, box_width, box_height, options, hold);
    });
}

ImageResult decode_image_file_fit(const std::filesystem::path& path, uint32_t box_width, uint32_t box_height,
                                  const DecodeOptions& options) {
    return decode_image_file_fit(path, format_from_extension(path), box_width, box_height, options);
}

ImageResult decode_image_file_fit(const std::filesystem::path& path, std::optional<ImageFormat> format,
                                  uint32_t box_width, uint32_t box_height, const DecodeOptions& options) {
    BudgetHold hold;  // given back after the large buffers are
    return decode_file(path, format, hold, [&](const Source& source, BudgetHold& held) {
        return decode_and_fit(source, box_width, box_height, options, held);
    });
}

std::expected<ImageSize, std::string> read_image_size(std::span<const uint8_t> bytes) {
    const auto format = format_from_content(bytes);
    if (!format) return std::unexpected(kUnsupported);
    switch (*format) {
        case ImageFormat::jpeg:
            return jpeg_size(bytes);
        case ImageFormat::png:
            return png_size(bytes);
        case ImageFormat::gif:
            return gif_size(bytes);
        case ImageFormat::bmp:
            return bmp_size(bytes);
        case ImageFormat::tiff: {
            MemoryInput input(bytes);
            return tiff_size(input);
        }
        case ImageFormat::webp:
            return webp_size(bytes);
    }
    return std::unexpected(kUnsupported);
}

std::expected<ImageSize, std::string> read_image_file_size(const std::filesystem::path& path) {
    const auto format = format_from_extension(path);
    if (!format) return std::unexpected(kNoDecoder);
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    if (*format == ImageFormat::tiff) {
        // A TIFF's directory may sit anywhere in the file.
        FileInput input(*file);
        return tiff_size(input);
    }
    // Every header but JPEG's sits in the first few hundred bytes.
    TrimAfter trim;
    ScratchBuffer& head = thread_scratch().file;
    const uint64_t first = *format == ImageFormat::jpeg ? kJpegHeaderFirstBytes : 4096;
    auto bytes = read_file_head(*file, first, head);
    if (!bytes) return std::unexpected(bytes.error());
    if (format_from_content(*bytes) != format)
        return std::unexpected("The file content does not match its extension");
    auto size = read_image_size(*bytes);
    if (!size && *format == ImageFormat::jpeg && bytes->size() == first) {
        bytes = read_file_head(*file, kJpegHeaderMaxBytes, head);
        if (!bytes) return std::unexpected(bytes.error());
        size = read_image_size(*bytes);
    }
    return size;
}

}  // namespace dupliscope
