// JPEG decodes through libjpeg's own API (libjpeg-turbo underneath), whose progress monitor lets a
// cancel, the file's work allowance or a scan limit stop a decode midway; sizes and encoding use the
// TurboJPEG API of the same library. A warning (truncated data, corrupt segments) stops the decode
// and fails it: a stray FF D8 in other data or a cut-off span must never come out as a picture
// padded with grey.
//
// Every TurboJPEG call makes its own handle. A handle whose header read failed keeps the
// decoder's half-read marker state, and every later call on it fails too ("two SOF markers"), so
// a handle kept per thread would let one broken embedded preview empty every later fingerprint
// on that thread. A handle costs about a microsecond.
// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <limits>
#include <optional>

#include "engine/core/file_work_limit.hpp"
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

// More scans than any encoder writes (a progressive JPEG has about ten, an optimised one a few
// dozen); each scan walks the whole image again, so hundreds of them cost minutes.
constexpr int kMaxJpegScans = 100;

// Twice the most pixels a JPEG written with Huffman coding can carry per byte of its stream: every
// scan that codes DC values spends at least one bit on every 8x8 block of every component, so at
// most 512 pixels a byte (one grey component; a photo carries under a hundred). Arithmetic coding
// has no such floor: 200 bytes can declare a quarter of a gigapixel whose decode takes seconds and
// gigabytes, which is no photo. A stream declaring more is refused before anything is allocated.
constexpr uint64_t kMostPixelsPerStreamByte = 1024;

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


// The libjpeg side of one decode. Everything between setjmp and the end of the decode uses plain
// C objects only, so the longjmp of an error skips no destructor.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void fail_with(j_common_ptr info, const char* text) {
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    std::snprintf(failure->message, sizeof failure->message, "%s", text);
    std::longjmp(failure->jump, 1);
}

// The sink's reason for a refused allocation; the text is copied before the jump.
[[noreturn]] void fail_for_memory(j_common_ptr info, const PixelSink& sink) {
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    {
        const std::string text = sink.failure();
        std::snprintf(failure->message, sizeof failure->message, "%s", text.c_str());
    }
    std::longjmp(failure->jump, 1);
}

[[noreturn]] void on_jpeg_error(j_common_ptr info) {
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    (*info->err->format_message)(info, failure->message);
    std::longjmp(failure->jump, 1);
}

// A warning (truncated data, a corrupt segment) fails the decode; trace messages are dropped.
void on_jpeg_message(j_common_ptr info, int level) {
    if (level < 0) on_jpeg_error(info);
}

// Called by libjpeg after every row of blocks it reads or outputs, also while it gathers the
// scans of a progressive or multi-scan image: where a file of hundreds of scans, a cancel or the
// file's work allowance stops the decode.
void on_jpeg_progress(j_common_ptr info) {
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxJpegScans) fail_with(info, "too many scans");
    if (stop_file_work()) fail_with(info, file_work_stop_text());
}

struct JpegDecompress {
    jpeg_decompress_struct info{};
    JpegFailure failure{};
    jpeg_progress_mgr progress{};
    ~JpegDecompress() { jpeg_destroy_decompress(&info); }
};

// Colour samples per pixel after subsampling, in quarters (6 for 4:2:0, 12 for 4:4:4).
uint64_t sample_quarters(const jpeg_decompress_struct& info) {
    int max_h = 1, max_v = 1;
    for (int c = 0; c < info.num_components; ++c) {
        max_h = std::max(max_h, info.comp_info[c].h_samp_factor);
        max_v = std::max(max_v, info.comp_info[c].v_samp_factor);
    }
    uint64_t quarters = 0;
    for (int c = 0; c < info.num_components; ++c)
        quarters += (uint64_t{4} * info.comp_info[c].h_samp_factor * info.comp_info[c].v_samp_factor +
                     max_h * max_v - 1) / (max_h * max_v);
    return quarters;
}

struct JpegPlan {
    const DecodeOptions* options = nullptr;
    PixelSink* sink = nullptr;
    bool buffers_whole = false;
    // Filled in by the decode.
    uint32_t width = 0, height = 0, out_w = 0, out_h = 0;
    bool cmyk = false;
    uint8_t* dst = nullptr;
};

// Nullptr when the pixels are in plan.dst, or the error text (in the session's failure buffer).
const char* run_jpeg_decode(JpegDecompress& d, std::span<const uint8_t> bytes, JpegPlan& plan) {
    jpeg_decompress_struct& info = d.info;
    if (setjmp(d.failure.jump)) return d.failure.message;
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    plan.width = info.image_width;
    plan.height = info.image_height;
    {
        // The check's answer (and its text) is gone before the jump: no destructor is skipped.
        const auto declared = check_declared_size(plan.width, plan.height);
        if (!declared) std::snprintf(d.failure.message, sizeof d.failure.message, "%s", declared.error().c_str());
        else if (uint64_t{plan.width} * plan.height / kMostPixelsPerStreamByte > bytes.size())
            std::snprintf(d.failure.message, sizeof d.failure.message,
                          "JPEG: %u x %u pixels cannot be held in %zu bytes of data", plan.width, plan.height,
                          bytes.size());
    }
    if (d.failure.message[0] != '\0') std::longjmp(d.failure.jump, 1);
    declare_file_picture(plan.width, plan.height);
    const tjscalingfactor scale = pick_scale(static_cast<int>(plan.width), static_cast<int>(plan.height), *plan.options);
    plan.cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // Two bytes per coefficient, one coefficient per sample of the whole image, whatever the scale.
    if (plan.buffers_whole &&
        !plan.sink->reserve(uint64_t{plan.width} * plan.height * (plan.cmyk ? 16 : sample_quarters(info)) / 2))
        fail_for_memory(reinterpret_cast<j_common_ptr>(&info), *plan.sink);
    info.scale_num = static_cast<unsigned>(scale.num);
    info.scale_denom = static_cast<unsigned>(scale.denom);
    info.out_color_space = plan.cmyk ? JCS_CMYK : JCS_EXT_RGB;
    jpeg_calc_output_dimensions(&info);
    plan.out_w = info.output_width;
    plan.out_h = info.output_height;
    const size_t channels = plan.cmyk ? 4 : 3;
    plan.dst = plan.sink->allocate(size_t{plan.out_w} * plan.out_h * channels);
    if (plan.dst == nullptr) fail_for_memory(reinterpret_cast<j_common_ptr>(&info), *plan.sink);
    jpeg_start_decompress(&info);
    if (info.output_width != plan.out_w || info.output_height != plan.out_h ||
        static_cast<size_t>(info.output_components) != channels)
        fail_with(reinterpret_cast<j_common_ptr>(&info), "unexpected output layout");
    // Several rows a call: libjpeg hands out a whole row group (up to 16 rows at 2/1) at once.
    constexpr JDIMENSION kRowsPerCall = 32;
    JSAMPROW rows[kRowsPerCall];
    while (info.output_scanline < info.output_height) {
        const JDIMENSION count = std::min(kRowsPerCall, info.output_height - info.output_scanline);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = plan.dst + size_t{info.output_scanline + i} * plan.out_w * channels;
        jpeg_read_scanlines(&info, rows, count);
    }
    jpeg_finish_decompress(&info);
    return nullptr;
}

}  // namespace

DecodeResult decode_jpeg(std::span<const uint8_t> bytes, const DecodeOptions& options, PixelSink& sink) {
    if (bytes.size() > std::numeric_limits<unsigned long>::max()) return std::unexpected("JPEG: data too large");
    FileWorkScope work;
    JpegDecompress d;
    d.info.err = jpeg_std_error(&d.failure.manager);
    d.failure.manager.error_exit = on_jpeg_error;
    d.failure.manager.emit_message = on_jpeg_message;
    jpeg_create_decompress(&d.info);
    d.progress.progress_monitor = on_jpeg_progress;
    d.info.progress = &d.progress;
    // Its own whole-image buffers never exceed what one decode may hold (they are charged to the
    // sink before they are made): past that, libjpeg would need a backing store, which it does
    // not have, and fails.
    d.info.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(sink.most_for_one(), LONG_MAX));
    JpegPlan plan{&options, &sink, buffers_whole_image(bytes)};
    if (const char* failure = run_jpeg_decode(d, bytes, plan)) return std::unexpected(std::string("JPEG decode: ") + failure);
    if (plan.cmyk) {
        // Adobe's files (nearly all CMYK JPEGs) store CMYK inverted, so R = C * K / 255 on the
        // stored values. Narrowed to RGB in place, front to back, so no pixel is overwritten
        // before it is read.
        uint8_t* dst = plan.dst;
        const size_t pixels = size_t{plan.out_w} * plan.out_h;
        for (size_t i = 0; i < pixels; ++i) {
            const uint32_t c = dst[4 * i], m = dst[4 * i + 1], y = dst[4 * i + 2], k = dst[4 * i + 3];
            dst[3 * i] = static_cast<uint8_t>((c * k + 127) / 255);
            dst[3 * i + 1] = static_cast<uint8_t>((m * k + 127) / 255);
            dst[3 * i + 2] = static_cast<uint8_t>((y * k + 127) / 255);
        }
    }
    return Decoded{plan.out_w, plan.out_h, plan.dst, plan.width, plan.height};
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
