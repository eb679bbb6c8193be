// CPU time per megapixel of PNG decoding, one thread, files already in memory:
//   libpng alone  - 8-bit RGB rows into one reused row (the library's own cost, the limit),
//   libspng alone - the same rows through libspng's progressive decoder (when built with it),
//   libpng+fit    - libpng into a whole-image buffer kept between images, then the area fit,
//   fit 160       - our fingerprint decode: decode_image_bytes_fit into 160 x 160.
// It first checks that our fit gives exactly the pixels of fitting the whole decode.
//
//   bench_png_decode FOLDER [PASSES]
#include <png.h>
#if BENCH_WITH_SPNG
#include <spng.h>
#endif

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/imaging/image.hpp"
#include "engine/imaging/resample.hpp"
#include "engine/imaging/resize.hpp"

namespace fs = std::filesystem;

namespace {

// CPU time of the calling thread alone: time spent waiting, and work done on other threads, is
// left out.
double thread_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Borrows the bytes, which must outlive the decode. The offset is that of the next unread byte and
// never passes the end.
struct MemReader {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
};

// libpng's read callback has to deliver exactly n bytes or not return. At the end of the data
// png_error jumps back to the setjmp in libpng_rows, so the copy below never runs past the buffer.
void read_mem(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<MemReader*>(png_get_io_ptr(png));
    if (r->at + n > r->bytes->size()) png_error(png, "eof");
    std::memcpy(out, r->bytes->data() + r->at, n);
    r->at += n;
}

// Returns pixels decoded, 0 on failure.
// Into a whole-image buffer when `full` (kept between images), else into one reused row.
uint64_t libpng_rows(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& row, bool full = false,
                     uint32_t* width = nullptr, uint32_t* height = nullptr) {
    MemReader reader{&bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error after this point returns here with a nonzero value. The structs are freed and
    // 0 is returned, which the callers count as a failure. The locals declared below have no
    // destructors, so the jump skips no cleanup.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    png_set_read_fn(png, &reader, read_mem);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const int color = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
    if (depth == 16) png_set_scale_16(png);
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    // Narrow grey samples are widened to 8 bits before being repeated over three channels: four
    // 4-bit grey pixels take 2 bytes in the file and 12 in the row.
    if ((color & PNG_COLOR_MASK_COLOR) == 0) {
        if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    if ((color & PNG_COLOR_MASK_ALPHA) != 0) png_set_strip_alpha(png);
    // Gives 7 passes for an interlaced image and 1 otherwise; each pass goes over all h rows.
    const int passes = png_set_interlace_handling(png);
    // Must follow the conversions set above, as the row size asked for next is that of the
    // converted rows only after this call.
    png_read_update_info(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    // The buffer only grows, so it may be larger than the current image needs. A whole 4000 x 3000
    // RGB image takes 12000 x 3000 = 36,000,000 bytes, a single row 12000.
    if (row.size() < (full ? row_bytes * h : row_bytes)) row.resize(full ? row_bytes * h : row_bytes);
    for (int p = 0; p < passes; ++p)
        for (png_uint_32 y = 0; y < h; ++y)
            png_read_row(png, row.data() + (full ? y * row_bytes : 0), nullptr);
    // A caller that passes width must pass height as well; only width is tested.
    if (width != nullptr) *width = w, *height = h;
    png_destroy_read_struct(&png, &info, nullptr);
    // Widened before multiplying: 70000 x 70000 is 4.9 billion, more than 32 bits hold.
    return uint64_t{w} * h;
}

#if BENCH_WITH_SPNG
uint64_t spng_rows(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& row) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    uint64_t pixels = 0;
    size_t out_size = 0;
    // The progressive call with no output buffer only prepares the decoder; the rows are fetched
    // one by one below. Any error in this chain leaves pixels at 0.
    if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &out_size) == 0 &&
        spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE) == 0) {
        row.resize(out_size / ihdr.height);
        int err = 0;
        do {
            err = spng_decode_row(ctx, row.data(), row.size());
        } while (err == 0);
        // The last row is reported as SPNG_EOI and not as 0, so the loop ends on it as on an
        // error, and only this code means that the whole image was read.
        if (err == SPNG_EOI) pixels = uint64_t{ihdr.width} * ihdr.height;
    }
    spng_ctx_free(ctx);
    return pixels;
}
#endif

std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [PASSES]\n", argv[0]);
        return 2;
    }
    const int passes = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(argv[1])) {
        if (!e.is_regular_file()) continue;
        std::string ext = e.path().extension().string();
        // Lower-cased so that ".PNG" files are taken too.
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".png") files.push_back(read_all(e.path()));
    }
    std::vector<uint8_t> row;
    // Keeps the fastest pass, which drops one-time costs such as growing a shared buffer. Pixels
    // start again each pass, but failures add up over all of them and are divided at the end: 2
    // bad files over 3 passes make 6 and print as 2. A best of 1.2 s for 240 MP prints as 5.00
    // ms/MP.
    auto run = [&](const char* name, auto&& decode) {
        uint64_t pixels = 0;
        size_t failed = 0;
        double best = 1e30;
        for (int p = 0; p < passes; ++p) {
            pixels = 0;
            const double start = thread_cpu_s();
            for (const auto& f : files) {
                const uint64_t n = decode(f);
                failed += n == 0;
                pixels += n;
            }
            best = std::min(best, thread_cpu_s() - start);
        }
        std::printf("%-14s %3zu PNGs %7.1f MP  %7.3f s CPU  %6.2f ms/MP  failed %zu\n", name, files.size(),
                    pixels / 1e6, best, best * 1e3 / (pixels / 1e6), failed / passes);
    };
    run("libpng", [&](const auto& f) { return libpng_rows(f, row); });
#if BENCH_WITH_SPNG
    run("libspng", [&](const auto& f) { return spng_rows(f, row); });
#endif
    std::vector<uint8_t> whole;
    // Each call overwrites the shared buffer. Rows are packed from its start at three bytes a
    // pixel, so leftovers of a larger earlier image beyond them are not read.
    auto whole_fit = [&](const std::vector<uint8_t>& f) {
        uint32_t w = 0, h = 0;
        libpng_rows(f, whole, true, &w, &h);
        const auto [fw, fh] = dupliscope::fit_dimensions(w, h, 160, 160);
        return dupliscope::imaging::area_resize({w, h, size_t{w} * 3, whole.data()}, fw, fh);
    };
    size_t differing = 0;
    // This untimed round also grows the whole-image buffer to the largest size needed, so the
    // timed "libpng+fit" run below doesn't pay for that.
    for (const auto& f : files) {
        auto ours = dupliscope::decode_image_bytes_fit(f, 160, 160);
        const auto reference = whole_fit(f);
        // A failed decode counts as differing, and testing for it first keeps the later
        // comparisons from reading an empty result.
        differing += !ours || ours->width != reference.width || ours->height != reference.height ||
                     ours->pixels != reference.pixels;
    }
    std::printf("fitted images differing from the whole decode's fit: %zu of %zu\n", differing, files.size());
    run("libpng+fit", [&](const auto& f) -> uint64_t {
        // The file's full size is counted, not the fitted one, so ms/MP can be compared with the
        // runs that decode every row.
        const auto size = dupliscope::read_image_size(f);
        return whole_fit(f).width != 0 && size ? uint64_t{size->first} * size->second : 0;
    });
    run("fit 160", [&](const auto& f) -> uint64_t {
        auto size = dupliscope::read_image_size(f);
        auto img = dupliscope::decode_image_bytes_fit(f, 160, 160);
        return img && size ? uint64_t{size->first} * size->second : 0;
    });
    return 0;
}
