// PNG through libpng. Palette, grey and low bit depths are expanded to RGB, 16-bit samples are
// scaled (rounded) to 8 bits and alpha is dropped. A fit into a box reads the rows straight into
// the area resampler, so a large PNG never needs a full-size buffer.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "engine/core/file_work_limit.hpp"
#include "engine/imaging/codecs.hpp"
#include "engine/imaging/png_input.hpp"
#include "engine/imaging/png_limits.hpp"
#include "engine/imaging/resample.hpp"
#include "engine/imaging/resize.hpp"
#include "engine/imaging/stop_check.hpp"

namespace dupliscope::imaging {

namespace {

void png_on_error(png_structp png, png_const_charp message) {
    auto* in = static_cast<PngInput*>(png_get_error_ptr(png));
    std::snprintf(in->error, sizeof in->error, "%s", message != nullptr ? message : "error");
    png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

// Everything between setjmp and the end of the function uses plain C objects only, so the
// longjmp of an error skips no destructor.
struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngRead() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

bool has_png_signature(std::span<const uint8_t> bytes) {
    return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

bool has_png_signature(ImageInput& input) {
    uint8_t head[8];
    return input.read_at(0, head) == 8 && has_png_signature(std::span<const uint8_t>(head));
}

}  // namespace

namespace {

struct PngStart {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int passes = 1;
    // The last row libpng made, in its own row buffer: valid until the next row is read.
    const uint8_t* row = nullptr;
};

// Called by libpng on every row once its own transforms are done; changes nothing, notes where the row is.
void note_png_row(png_structp png, png_row_infop, png_bytep data) {
    static_cast<PngStart*>(png_get_user_transform_ptr(png))->row = data;
}

// Reads the header and asks libpng for 8-bit RGB rows. Nullptr, or the error text.
const char* start_png(PngRead& r, PngInput& input, PngStart& start) {
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, png_on_error, png_on_warning);
    if (r.png == nullptr) return "out of memory";
    r.info = png_create_info_struct(r.png);
    if (r.info == nullptr) return "out of memory";
    png_set_read_fn(r.png, &input, png_read_input);
    limit_png_reader(r.png);
    // Read again after a longjmp, hence volatile.
    const char* volatile failure = nullptr;
    if (setjmp(png_jmpbuf(r.png))) return failure != nullptr ? failure : input.error;
    png_read_info(r.png, r.info);
    start.width = png_get_image_width(r.png, r.info);
    start.height = png_get_image_height(r.png, r.info);
    if (uint64_t{start.width} * start.height > kMaxDecodePixels || start.width == 0 || start.height == 0) {
        failure = "the image is too large to decode";
        png_longjmp(r.png, 1);
    }
    declare_file_picture(start.width, start.height);
    // libpng inflates, filters and transforms row by row, at about the cost of two pixels of a
    // photo per row however narrow the row is. Each row is charged as one pixel more than it holds:
    // nothing for a photo's rows of thousands of pixels, while a picture of one-pixel rows keeps
    // only the allowance of a file whose picture is unknown.
    charge_file_work(std::chrono::nanoseconds(kFileWorkPerMegapixel) / 1'000'000 * start.height);
    const int color = png_get_color_type(r.png, r.info);
    const int depth = png_get_bit_depth(r.png, r.info);
    if (depth == 16) png_set_scale_16(r.png);
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
    if ((color & PNG_COLOR_MASK_COLOR) == 0) {
        if (depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
        png_set_gray_to_rgb(r.png);
    }
    if ((color & PNG_COLOR_MASK_ALPHA) != 0) png_set_strip_alpha(r.png);
    start.passes = png_set_interlace_handling(r.png);
    png_set_read_user_transform_fn(r.png, note_png_row);
    png_set_user_transform_info(r.png, &start, 0, 0);
    png_read_update_info(r.png, r.info);
    if (png_get_rowbytes(r.png, r.info) != size_t{start.width} * 3) {
        failure = "unexpected row layout";
        png_longjmp(r.png, 1);
    }
    return nullptr;
}

// Every pass of every row into dst, each pass of an interlaced image combined into the rows
// already there: no table of row pointers (8 bytes a row) for a tall image. False on an error.
bool read_png_rows(png_structp png, const PngStart& start, uint8_t* dst) {
    if (setjmp(png_jmpbuf(png))) return false;
    StopCheck stop;
    for (int pass = 0; pass < start.passes; ++pass)
        for (png_uint_32 y = 0; y < start.height; ++y) {
            if (stop.before(start.width)) png_error(png, file_work_stop_text());
            png_read_row(png, dst + size_t{y} * start.width * 3, nullptr);
        }
    return true;
}

// Every row of a non-interlaced image into the resampler straight from libpng's row buffer: no
// copy, and one setjmp for the whole image, so a row of one pixel costs little more than libpng's
// own work on it. The resampler asks stop_file_work() as it goes; `stopped` tells when it did.
// False on an error.
bool read_png_rows_into(png_structp png, const PngStart& start, AreaRowResizer& resizer, bool& stopped) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (png_uint_32 y = 0; y < start.height; ++y) {
        png_read_row(png, nullptr, nullptr);
        if (start.row == nullptr) png_error(png, "unexpected row layout");
        if (!resizer.add_row(start.row)) {
            stopped = true;
            break;
        }
    }
    return true;
}

std::string png_failure(const char* text) {
    return std::string("PNG: ") + text;
}

// One PNG being read. libpng keeps the address of `input`, so it stays where it was made.
struct PngSession {
    explicit PngSession(ImageInput& source) : input(source) {}
    PngSession(const PngSession&) = delete;
    PngSession& operator=(const PngSession&) = delete;

    PngInput input;
    PngRead r;
    PngStart start;
};

// Checks the signature, rewinds and reads the header. Nothing, or the error text.
std::optional<std::string> open_png(PngSession& session) {
    if (!has_png_signature(session.input.input)) return "PNG: not a PNG file";
    session.input.input.position = 0;
    if (const char* failure = start_png(session.r, session.input, session.start)) return png_failure(failure);
    return std::nullopt;
}

}  // namespace

DecodeResult decode_png(ImageInput& source, PixelSink& sink) {
    FileWorkScope work;
    PngSession session(source);
    if (auto failure = open_png(session)) return std::unexpected(std::move(*failure));
    auto& [input, r, start] = session;
    uint8_t* dst = sink.allocate(size_t{start.width} * start.height * 3);
    if (dst == nullptr) return std::unexpected("PNG: " + sink.failure());
    if (!read_png_rows(r.png, start, dst)) return std::unexpected(png_failure(input.error));
    return Decoded{start.width, start.height, dst, start.width, start.height};
}

ImageResult decode_png_fit(ImageInput& source, uint32_t box_width, uint32_t box_height, BudgetHold& hold) {
    FileWorkScope work;
    PngSession session(source);
    if (auto failure = open_png(session)) return std::unexpected(std::move(*failure));
    auto& [input, r, start] = session;
    const auto [width, height] = fit_dimensions(start.width, start.height, box_width, box_height);
    ScratchBuffer& scratch = thread_scratch().pixels;
    if (start.passes > 1) {
        // Interlaced rows are complete only after the last pass: the whole image first.
        ScratchSink sink(hold, scratch);
        uint8_t* dst = sink.allocate(size_t{start.width} * start.height * 3);
        if (dst == nullptr) return std::unexpected("PNG: " + sink.failure());
        if (!read_png_rows(r.png, start, dst)) return std::unexpected(png_failure(input.error));
        RgbImage fitted = area_resize({start.width, start.height, size_t{start.width} * 3, dst}, width, height);
        if (fitted.empty()) return std::unexpected(png_failure(file_work_stop_text()));
        return fitted;
    }
    // One row at a time straight into the resampler: no full-size buffer to fill and read back.
    // The row is read from libpng's buffer, which is as large as one, and charged as one.
    const size_t row_bytes = size_t{start.width} * 3;
    if (!hold.grow(row_bytes))
        return std::unexpected(png_failure(stop_file_work() ? file_work_stop_text() : kNeedsMoreMemoryText));
    AreaRowResizer resizer(start.width, start.height, width, height);
    bool stopped = false;
    if (!read_png_rows_into(r.png, start, resizer, stopped)) return std::unexpected(png_failure(input.error));
    RgbImage fitted = resizer.finish();
    if (stopped || fitted.empty()) return std::unexpected(png_failure(file_work_stop_text()));
    return fitted;
}

std::expected<ImageSize, std::string> png_size(std::span<const uint8_t> bytes) {
    // The IHDR chunk must come first: its length (13), its type, then width and height.
    if (!has_png_signature(bytes)) return std::unexpected("PNG: not a PNG file");
    if (bytes.size() < 24 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return std::unexpected("PNG: missing IHDR chunk");
    auto be32 = [&](size_t at) {
        return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
               bytes[at + 3];
    };
    const uint32_t width = be32(16), height = be32(20);
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return std::unexpected("PNG: invalid image size");
    return ImageSize{width, height};
}

}  // namespace dupliscope::imaging
