// TIFF through libtiff, first directory only, read from the input piece by piece (a TIFF's
// directory and strips may lie anywhere in a file of any size). Integer samples of any depth go
// through libtiff's RGBA reader (which keeps the high byte of 16-bit samples), straight into the
// output and narrowed to RGB in place; floating-point grey or RGB samples, which that reader
// refuses, are read here and clamped from 0..1 to 0..255.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/core/file_work_limit.hpp"
#include "engine/imaging/codecs.hpp"
#include "engine/imaging/stop_check.hpp"

namespace dupliscope::imaging {

namespace {

struct TiffInput {
    explicit TiffInput(ImageInput& source) : input(source) {}
    ImageInput& input;
    toff_t pos = 0;
    std::string error;
    // What reads may still bring in before the open is refused (see TiffFile).
    uint64_t open_read_left = UINT64_MAX;
};

// A read that fails or must stop answers 0 bytes, never -1: libtiff zeroes its buffer from the count
// it gets, and a negative count makes it write a byte before the buffer.
tmsize_t tiff_read(thandle_t h, void* out, tmsize_t size) {
    auto* in = static_cast<TiffInput*>(h);
    if (size <= 0) return 0;
    if (stop_file_work()) {
        if (in->error.empty()) in->error = file_work_stop_text();
        return 0;
    }
    if (static_cast<uint64_t>(size) > in->open_read_left) {
        if (in->error.empty()) in->error = "the directory's tags are too large";
        return 0;
    }
    const int64_t n = in->input.read_at(in->pos, {static_cast<uint8_t*>(out), static_cast<size_t>(size)});
    if (n < 0) {
        if (in->error.empty()) in->error = in->input.error();
        return 0;
    }
    in->pos += static_cast<toff_t>(n);
    if (in->open_read_left != UINT64_MAX) in->open_read_left -= static_cast<uint64_t>(n);
    return static_cast<tmsize_t>(n);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) {
    return -1;
}
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* in = static_cast<TiffInput*>(h);
    toff_t base = 0;
    if (whence == SEEK_CUR) base = in->pos;
    if (whence == SEEK_END) base = in->input.size();
    in->pos = base + off;
    return in->pos;
}
int tiff_close(thandle_t) {
    return 0;
}
toff_t tiff_size(thandle_t h) {
    return static_cast<TiffInput*>(h)->input.size();
}
int tiff_map(thandle_t, void**, toff_t*) {
    return 0;
}
void tiff_unmap(thandle_t, void*, toff_t) {}

int tiff_on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* in = static_cast<TiffInput*>(user);
    if (in->error.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, fmt, ap);
        in->error = std::string(module != nullptr ? module : "TIFF") + ": " + text;
    }
    return 1;  // handled: libtiff's process-wide handler stays silent
}
int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Largest single allocation libtiff may make while reading (a strip, a tile, a directory): the
// one strip of a large single-strip image must still fit, as far as one decode may hold it (the
// decode charges its strips to its budget before reading them).
tmsize_t tiff_max_alloc() {
    return static_cast<tmsize_t>(
        std::min<uint64_t>(decode_budget().most_for_one(), static_cast<uint64_t>(std::numeric_limits<tmsize_t>::max())));
}
// What opening may read in all: the directory and every tag's values, which libtiff loads whole
// at open (a private tag can name a gigabyte). This libtiff has no limit on its allocations
// together, and an open allocates about what it reads, so the reads are what is bounded.
constexpr uint64_t kTiffMaxOpenRead = uint64_t{64} << 20;

// Every open of an outside TIFF, the scan's size read included: the allocation limit, this
// input's handlers, read only (never mapped, so a file cut short meanwhile is a read error
// rather than a crash), and strip and tile tables loaded entry by entry when asked for ("O"), so
// a directory declaring 2^27 strips costs nothing until its strips are read.
class TiffFile {
public:
    explicit TiffFile(TiffInput& input) {
        TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
        if (opts == nullptr) return;
        TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_on_error, &input);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_on_warning, &input);
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tiff_max_alloc());
        input.open_read_left = kTiffMaxOpenRead;
        tif_ = TIFFClientOpenExt("image", "rmO", &input, tiff_read, tiff_write, tiff_seek, tiff_close,
                                 tiff_size, tiff_map, tiff_unmap, opts);
        input.open_read_left = UINT64_MAX;
        // A tag libtiff skipped (one past the read cap, say) is no error of the image's.
        if (tif_ != nullptr) input.error.clear();
        TIFFOpenOptionsFree(opts);
    }
    ~TiffFile() {
        if (tif_ != nullptr) TIFFClose(tif_);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;
    TIFF* get() const { return tif_; }

private:
    TIFF* tif_ = nullptr;
};

bool has_tiff_signature(ImageInput& input) {
    uint8_t b[4];
    if (input.read_at(0, b) != 4) return false;
    return (b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42) ||
           (b[0] == 'I' && b[1] == 'I' && b[2] == 43 && b[3] == 0) ||
           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 43);
}

// What libtiff allocates by itself while reading: one strip or tile, encoded and decoded.
uint64_t library_buffers(TIFF* tif) {
    const uint64_t piece = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    return 2 * piece;
}

std::string failure(const TiffInput& in, const char* fallback) {
    return "TIFF: " + (in.error.empty() ? std::string(fallback) : in.error);
}

// Floating-point samples, contiguous, one (grey) or three or more (RGB first) per pixel.
template <class F>
DecodeResult read_float(TIFF* tif, TiffInput& in, uint32_t width, uint32_t height, uint16_t spp,
                        uint16_t photometric, uint8_t* dst) {
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    auto put = [&](const F* samples, uint32_t x, uint32_t y) {
        uint8_t* p = dst + (size_t{y} * width + x) * 3;
        if (grey) {
            double v = samples[0];
            if (photometric == PHOTOMETRIC_MINISWHITE) v = 1.0 - v;
            p[0] = p[1] = p[2] = float_to_8(v);
        } else {
            for (int c = 0; c < 3; ++c) p[c] = float_to_8(samples[c]);
        }
    };
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0) return std::unexpected("TIFF: invalid tile size");
        std::vector<F> tile(size_t{tw} * th * spp);
        const tmsize_t tile_bytes = static_cast<tmsize_t>(tile.size() * sizeof(F));
        if (TIFFTileSize(tif) > tile_bytes) return std::unexpected("TIFF: unexpected tile layout");
        for (uint32_t ty = 0; ty < height; ty += th)
            for (uint32_t tx = 0; tx < width; tx += tw) {
                if (stop_file_work()) return std::unexpected(std::string("TIFF: ") + file_work_stop_text());
                if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0)
                    return std::unexpected(failure(in, "cannot read tile"));
                for (uint32_t y = ty; y < std::min(height, ty + th); ++y)
                    for (uint32_t x = tx; x < std::min(width, tx + tw); ++x)
                        put(tile.data() + (size_t{y - ty} * tw + (x - tx)) * spp, x, y);
            }
    } else {
        std::vector<F> line(size_t{width} * spp);
        if (TIFFScanlineSize(tif) > static_cast<tmsize_t>(line.size() * sizeof(F)))
            return std::unexpected("TIFF: unexpected row layout");
        StopCheck stop;
        for (uint32_t y = 0; y < height; ++y) {
            if (stop.before(width)) return std::unexpected(std::string("TIFF: ") + file_work_stop_text());
            if (TIFFReadScanline(tif, line.data(), y, 0) < 0)
                return std::unexpected(failure(in, "cannot read row"));
            for (uint32_t x = 0; x < width; ++x) put(line.data() + size_t{x} * spp, x, y);
        }
    }
    return Decoded{width, height, dst, width, height};
}

}  // namespace

uint8_t float_to_8(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return 255;
    return static_cast<uint8_t>(v * 255.0 + 0.5);
}

std::expected<ImageSize, std::string> tiff_size(ImageInput& source) {
    if (!has_tiff_signature(source)) return std::unexpected("TIFF: not a TIFF file");
    FileWorkScope work;
    TiffInput input(source);
    TiffFile file(input);
    if (file.get() == nullptr) return std::unexpected(failure(input, "cannot open"));
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(file.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(file.get(), TIFFTAG_IMAGELENGTH, &height))
        return std::unexpected("TIFF: no image size");
    return ImageSize{width, height};
}

DecodeResult decode_tiff(ImageInput& source, PixelSink& sink) {
    if (!has_tiff_signature(source)) return std::unexpected("TIFF: not a TIFF file");
    FileWorkScope work;
    TiffInput input(source);
    TiffFile file(input);
    TIFF* tif = file.get();
    if (tif == nullptr) return std::unexpected(failure(input, "cannot open"));
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
        return std::unexpected("TIFF: no image size");
    if (auto ok = check_declared_size(width, height); !ok) return std::unexpected(ok.error());
    declare_file_picture(width, height);
    const size_t pixels = size_t{width} * height;

    uint16_t format = SAMPLEFORMAT_UINT, bits = 8, spp = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);

    if (!sink.reserve(library_buffers(tif))) return std::unexpected("TIFF: " + sink.failure());
    if (format == SAMPLEFORMAT_IEEEFP) {
        const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
        const bool rgb = photometric == PHOTOMETRIC_RGB && spp >= 3;
        if (planar != PLANARCONFIG_CONTIG || (!grey && !rgb) || spp == 0 || (bits != 32 && bits != 64))
            return std::unexpected("TIFF: unsupported floating-point layout");
        uint8_t* dst = sink.allocate(pixels * 3);
        if (dst == nullptr) return std::unexpected("TIFF: " + sink.failure());
        return bits == 32 ? read_float<float>(tif, input, width, height, spp, photometric, dst)
                          : read_float<double>(tif, input, width, height, spp, photometric, dst);
    }

    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message)) return std::unexpected(std::string("TIFF: ") + message);
    // The RGBA raster is the output buffer itself; each pixel is narrowed to RGB in place, front
    // to back, so the write position never overtakes the read position.
    uint8_t* dst = sink.allocate(pixels * 4);
    if (dst == nullptr) return std::unexpected("TIFF: " + sink.failure());
    auto* raster = reinterpret_cast<uint32_t*>(dst);
    if (!TIFFReadRGBAImageOriented(tif, width, height, raster, ORIENTATION_TOPLEFT, 1))
        return std::unexpected(failure(input, "cannot read the image"));
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t v = raster[i];
        dst[3 * i] = static_cast<uint8_t>(TIFFGetR(v));
        dst[3 * i + 1] = static_cast<uint8_t>(TIFFGetG(v));
        dst[3 * i + 2] = static_cast<uint8_t>(TIFFGetB(v));
    }
    return Decoded{width, height, dst, width, height};
}

}  // namespace dupliscope::imaging
