// JPEG through the TurboJPEG API of libjpeg-turbo. A warning (truncated data, corrupt segments)
// stops the decode and fails it: a stray FF D8 in other data or a cut-off span must never come
// out as a picture padded with grey.
//
// Every call makes its own TurboJPEG handle. A handle whose header read failed keeps the
// decoder's half-read marker state, and every later call on it fails too ("two SOF markers"), so
// a handle kept per thread would let one broken embedded preview empty every later fingerprint
// on that thread. A handle costs about a microsecond.
#include <turbojpeg.h>

#include <limits>
#include <optional>

#include "engine/imaging/codecs.hpp"

namespace dupliscope {

namespace imaging {
namespace {

class TjHandle {
public:
    explicit TjHandle(bool compress) : handle_(compress ? tjInitCompress() : tjInitDecompress()) {}
    ~TjHandle() {
        if (handle_ != nullptr) tjDestroy(handle_);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
    tjhandle get() const { return handle_; }

private:
    tjhandle handle_;
};

std::string tj_error(tjhandle h, const char* what) {
    const char* text = h != nullptr ? tjGetErrorStr2(h) : tjGetErrorStr2(nullptr);
    return std::string("JPEG ") + what + ": " + (text != nullptr ? text : "unknown error");
}

constexpr int kDecodeFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

// Whether libjpeg will keep every DCT coefficient of the image in memory until the last scan: it
// does so for a progressive frame (SOF2, SOF6, SOF10, SOF14) and for a sequential one whose first
// scan holds fewer components than the frame (one scan per component), deciding from the frame
// header and the first scan header as this walk does. A header this walk cannot follow counts as
// buffered: the charge is then merely cautious, and such a file rarely decodes at all.
bool buffers_whole_image(std::span<const uint8_t> b) {
    std::optional<bool> progressive;
    unsigned components = 0;
    size_t p = 2;
    while (p + 4 <= b.size()) {
        if (b[p] != 0xFF) return true;
        const uint8_t marker = b[p + 1];
        if (marker == 0xFF) {
            ++p;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            p += 2;
            continue;
        }
        if (marker == 0xD9) return true;
        const size_t length = size_t{b[p + 2]} << 8 | b[p + 3];
        if (length < 2 || p + 2 + length > b.size()) return true;
        const uint8_t* segment = b.data() + p + 4;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (progressive || length < 8) return true;  // a second frame header, or a cut-off one
            progressive = (marker & 0x03) == 0x02;
            components = segment[5];
        } else if (marker == 0xDA) {
            if (!progressive || length < 3) return true;
            return *progressive || segment[0] < components;
        }
        p += 2 + length;
    }
    return true;
}

// Colour samples per pixel after subsampling, in quarters.
uint64_t sample_quarters(int subsamp) {
    switch (subsamp) {
        case TJSAMP_GRAY: return 4;
        case TJSAMP_444: return 12;
        case TJSAMP_422:
        case TJSAMP_440: return 8;
        default: return 6;  // 4:2:0, 4:1:1
    }
}

// The smallest DCT scale (at most 1/1) whose image still covers min_w x min_h.
tjscalingfactor pick_scale(int width, int height, const DecodeOptions& options) {
    tjscalingfactor best{1, 1};
    if (options.min_width == 0 || options.min_height == 0) return best;
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    if (factors == nullptr) return best;
    int64_t best_area = int64_t{width} * height;
    for (int i = 0; i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom) continue;
        const int w = TJSCALED(width, f);
        const int h = TJSCALED(height, f);
        if (static_cast<uint32_t>(w) < options.min_width || static_cast<uint32_t>(h) < options.min_height) continue;
        const int64_t area = int64_t{w} * h;
        if (area < best_area) {
            best_area = area;
            best = f;
        }
    }
    return best;
}

}  // namespace

DecodeResult decode_jpeg(std::span<const uint8_t> bytes, const DecodeOptions& options, PixelSink& sink) {
    TjHandle handle(false);
    tjhandle h = handle.get();
    if (h == nullptr) return std::unexpected(tj_error(nullptr, "init"));
    if (bytes.size() > std::numeric_limits<unsigned long>::max()) return std::unexpected("JPEG: data too large");
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(h, bytes.data(), bytes.size(), &width, &height, &subsamp, &colorspace) != 0)
        return std::unexpected(tj_error(h, "header"));
    if (auto ok = check_declared_size(static_cast<uint32_t>(width), static_cast<uint32_t>(height)); !ok)
        return std::unexpected(ok.error());
    const tjscalingfactor scale = pick_scale(width, height, options);
    const int out_w = TJSCALED(width, scale);
    const int out_h = TJSCALED(height, scale);
    const size_t pixels = size_t(out_w) * size_t(out_h);
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    // Two bytes per coefficient, one coefficient per sample of the whole image, whatever the scale.
    if (buffers_whole_image(bytes) &&
        !sink.reserve(uint64_t(width) * uint64_t(height) * (cmyk ? 16 : sample_quarters(subsamp)) / 2))
        return std::unexpected("JPEG: out of memory");
    uint8_t* dst = sink.allocate(pixels * (cmyk ? 4 : 3));
    if (dst == nullptr) return std::unexpected("JPEG: out of memory");

    if (!cmyk) {
        if (tjDecompress2(h, bytes.data(), bytes.size(), dst, out_w, out_w * 3, out_h, TJPF_RGB, kDecodeFlags) != 0)
            return std::unexpected(tj_error(h, "decode"));
    } else {
        // TurboJPEG gives CMYK as stored; Adobe's files (nearly all CMYK JPEGs) store it
        // inverted, so R = C * K / 255 on the stored values. Narrowed to RGB in place, front to
        // back, so no pixel is overwritten before it is read.
        if (tjDecompress2(h, bytes.data(), bytes.size(), dst, out_w, out_w * 4, out_h, TJPF_CMYK, kDecodeFlags) != 0)
            return std::unexpected(tj_error(h, "decode"));
        for (size_t i = 0; i < pixels; ++i) {
            const uint32_t c = dst[4 * i], m = dst[4 * i + 1], y = dst[4 * i + 2], k = dst[4 * i + 3];
            dst[3 * i] = static_cast<uint8_t>((c * k + 127) / 255);
            dst[3 * i + 1] = static_cast<uint8_t>((m * k + 127) / 255);
            dst[3 * i + 2] = static_cast<uint8_t>((y * k + 127) / 255);
        }
    }
    return Decoded{static_cast<uint32_t>(out_w), static_cast<uint32_t>(out_h), dst, static_cast<uint32_t>(width),
                   static_cast<uint32_t>(height)};
}

std::expected<ImageSize, std::string> jpeg_size(std::span<const uint8_t> bytes) {
    TjHandle handle(false);
    tjhandle h = handle.get();
    if (h == nullptr) return std::unexpected(tj_error(nullptr, "init"));
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(h, bytes.data(), bytes.size(), &width, &height, &subsamp, &colorspace) != 0)
        return std::unexpected(tj_error(h, "header"));
    return ImageSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

}  // namespace imaging

std::expected<std::vector<uint8_t>, std::string> encode_jpeg(const RgbImage& image, int quality) {
    if (image.empty()) return std::unexpected("JPEG encode: the image has no pixels");
    if (image.pixels.size() < size_t{image.width} * image.height * 3)
        return std::unexpected("JPEG encode: the pixel buffer is smaller than the image");
    if (image.width > 65535 || image.height > 65535)
        return std::unexpected("JPEG encode: the image is larger than 65535 pixels on a side");
    imaging::TjHandle handle(true);
    tjhandle h = handle.get();
    if (h == nullptr) return std::unexpected(imaging::tj_error(nullptr, "init"));
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // Baseline (no TJFLAG_PROGRESSIVE), 4:2:0.
    if (tjCompress2(h, image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.width) * 3,
                    static_cast<int>(image.height), TJPF_RGB, &jpeg, &size, TJSAMP_420, quality, 0) != 0) {
        if (jpeg != nullptr) tjFree(jpeg);
        return std::unexpected(imaging::tj_error(h, "encode"));
    }
    std::vector<uint8_t> out(jpeg, jpeg + size);
    tjFree(jpeg);
    return out;
}

}  // namespace dupliscope
