// GIF through giflib: the first frame, placed on the logical screen. Pixels the frame does not
// cover, and transparent ones, are black (transparent black with the alpha dropped). The screen
// is only allocated once the frame's first row has decoded, and only the part the frame does not
// cover is cleared: a few bytes that declare a huge screen cost neither memory nor time. A large
// screen that the frame barely covers is refused: a one-pixel frame would otherwise buy the
// allocation, clearing and resizing of hundreds of megabytes of black for a few bytes of file.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/file_work_limit.hpp"
#include "engine/imaging/codecs.hpp"

namespace dupliscope::imaging {

namespace {

int gif_read_input(GifFileType* gif, GifByteType* out, int length) {
    auto* in = static_cast<ImageInput*>(gif->UserData);
    // Reads drive every record and row: a short read ends the decode as a read error.
    if (stop_file_work()) return 0;
    const int64_t n = in->read_next({out, static_cast<size_t>(length < 0 ? 0 : length)});
    return n < 0 ? 0 : static_cast<int>(n);
}

class GifFile {
public:
    explicit GifFile(ImageInput& input) {
        input.position = 0;
        gif_ = DGifOpen(&input, gif_read_input, &error_);
    }
    ~GifFile() {
        if (gif_ != nullptr) DGifCloseFile(gif_, nullptr);
    }
    GifFile(const GifFile&) = delete;
    GifFile& operator=(const GifFile&) = delete;
    GifFileType* get() const { return gif_; }
    std::string error() const {
        const int code = gif_ != nullptr ? gif_->Error : error_;
        const char* text = GifErrorString(code);
        return std::string("GIF: ") + (text != nullptr ? text : "decode error");
    }

private:
    GifFileType* gif_ = nullptr;
    int error_ = 0;
};

bool has_gif_signature(std::span<const uint8_t> bytes) {
    return bytes.size() >= 6 && (std::memcmp(bytes.data(), "GIF87a", 6) == 0 || std::memcmp(bytes.data(), "GIF89a", 6) == 0);
}

bool has_gif_signature(ImageInput& input) {
    uint8_t head[6];
    return input.read_at(0, head) == 6 && has_gif_signature(std::span<const uint8_t>(head));
}

// Clears the screen outside the frame's rectangle (the frame writes the rest).
void clear_outside(uint8_t* dst, uint32_t width, uint32_t height, int64_t left, int64_t top, int64_t fw, int64_t fh) {
    const size_t row_bytes = size_t{width} * 3;
    const int64_t x0 = std::clamp<int64_t>(left, 0, width), x1 = std::clamp<int64_t>(left + fw, 0, width);
    const int64_t y0 = std::clamp<int64_t>(top, 0, height), y1 = std::clamp<int64_t>(top + fh, 0, height);
    if (x0 >= x1 || y0 >= y1) {
        std::memset(dst, 0, row_bytes * height);
        return;
    }
    std::memset(dst, 0, row_bytes * static_cast<size_t>(y0));
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t* row = dst + static_cast<size_t>(y) * row_bytes;
        std::memset(row, 0, static_cast<size_t>(x0) * 3);
        std::memset(row + x1 * 3, 0, static_cast<size_t>(width - x1) * 3);
    }
    std::memset(dst + static_cast<size_t>(y1) * row_bytes, 0, row_bytes * (height - static_cast<size_t>(y1)));
}

// Reads records up to the first frame's descriptor (left in gif->Image), noting the transparent
// colour of a graphics control block on the way.
std::expected<void, std::string> read_first_frame(GifFileType* gif, GifFile& file, int& transparent) {
    transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::unexpected(file.error());
        if (type == TERMINATE_RECORD_TYPE) return std::unexpected("GIF: no image in the file");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return std::unexpected(file.error());
            if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            while (ext != nullptr)
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return std::unexpected(file.error());
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(file.error());
        return {};
    }
}

// A screen of more than this many pixels must be covered by at least kMinCoverDivisor-th of it.
// Ordinary pictures have their first frame fill the screen, and a small screen costs little
// whatever its frame, so only the degenerate shape is turned away.
constexpr uint64_t kLargeScreenPixels = uint64_t{4096} * 4096;
constexpr uint64_t kMinCoverDivisor = 16;

// The pixels of the screen that the frame's rectangle covers.
uint64_t covered_pixels(uint32_t width, uint32_t height, int64_t left, int64_t top, int64_t fw, int64_t fh) {
    const int64_t x0 = std::clamp<int64_t>(left, 0, width), x1 = std::clamp<int64_t>(left + fw, 0, width);
    const int64_t y0 = std::clamp<int64_t>(top, 0, height), y1 = std::clamp<int64_t>(top + fh, 0, height);
    return x0 < x1 && y0 < y1 ? static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0) : 0;
}

// A screen side of zero means the frame's side is the picture's.
ImageSize picture_size(const GifFileType* gif) {
    const GifImageDesc& desc = gif->Image;
    return ImageSize{gif->SWidth > 0 ? static_cast<uint32_t>(gif->SWidth) : static_cast<uint32_t>(std::max(desc.Width, 0)),
                     gif->SHeight > 0 ? static_cast<uint32_t>(gif->SHeight) : static_cast<uint32_t>(std::max(desc.Height, 0))};
}

}  // namespace

DecodeResult decode_gif(ImageInput& input, PixelSink& sink) {
    if (!has_gif_signature(input)) return std::unexpected("GIF: not a GIF file");
    FileWorkScope work;
    GifFile file(input);
    GifFileType* gif = file.get();
    if (gif == nullptr) return std::unexpected(file.error());

    int transparent = NO_TRANSPARENT_COLOR;
    if (auto ok = read_first_frame(gif, file, transparent); !ok) return std::unexpected(ok.error());

    const GifImageDesc& desc = gif->Image;
    const int fw = desc.Width, fh = desc.Height;
    if (fw <= 0 || fh <= 0) return std::unexpected("GIF: empty frame");
    const auto [width, height] = picture_size(gif);
    if (auto ok = check_declared_size(width, height); !ok) return std::unexpected(ok.error());
    declare_file_picture(width, height);
    if (uint64_t{static_cast<uint32_t>(fw)} * static_cast<uint32_t>(fh) > kMaxDecodePixels)
        return std::unexpected("GIF: the frame is too large to decode");
    const uint64_t screen_pixels = uint64_t{width} * height;
    if (screen_pixels > kLargeScreenPixels &&
        covered_pixels(width, height, desc.Left, desc.Top, fw, fh) * kMinCoverDivisor < screen_pixels)
        return std::unexpected("GIF: the frame covers too little of a large screen");
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr) return std::unexpected("GIF: no colour map");

    std::vector<GifPixelType> line(static_cast<size_t>(fw));
    // The frame's first row (row 0 in both orders) proves there is image data before the screen
    // is allocated.
    if (DGifGetLine(gif, line.data(), fw) == GIF_ERROR) return std::unexpected(file.error());
    uint8_t* dst = sink.allocate(size_t{width} * height * 3);
    if (dst == nullptr) return std::unexpected("GIF: " + sink.failure());
    clear_outside(dst, width, height, desc.Left, desc.Top, fw, fh);

    auto put_row = [&](int row) {
        const int64_t y = int64_t{desc.Top} + row;
        if (y < 0 || y >= height) return;
        for (int x = 0; x < fw; ++x) {
            const int64_t px = int64_t{desc.Left} + x;
            if (px < 0 || px >= width) continue;
            const int index = line[static_cast<size_t>(x)];
            uint8_t* p = dst + (static_cast<size_t>(y) * width + static_cast<size_t>(px)) * 3;
            if (index == transparent || index >= map->ColorCount) {  // black, as outside the frame
                p[0] = p[1] = p[2] = 0;
                continue;
            }
            p[0] = map->Colors[index].Red;
            p[1] = map->Colors[index].Green;
            p[2] = map->Colors[index].Blue;
        }
    };
    put_row(0);
    if (desc.Interlace) {
        // The four interlace passes: rows 0, 8, 16...; 4, 12...; 2, 6...; 1, 3...
        static constexpr int kStart[] = {0, 4, 2, 1};
        static constexpr int kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int row = kStart[pass]; row < fh; row += kStep[pass]) {
                if (pass == 0 && row == 0) continue;
                if (DGifGetLine(gif, line.data(), fw) == GIF_ERROR) return std::unexpected(file.error());
                put_row(row);
            }
    } else {
        for (int row = 1; row < fh; ++row) {
            if (DGifGetLine(gif, line.data(), fw) == GIF_ERROR) return std::unexpected(file.error());
            put_row(row);
        }
    }
    return Decoded{width, height, dst, width, height};
}

std::expected<ImageSize, std::string> gif_size(std::span<const uint8_t> bytes) {
    if (!has_gif_signature(bytes)) return std::unexpected("GIF: not a GIF file");
    MemoryInput input(bytes);
    GifFile file(input);
    GifFileType* gif = file.get();
    if (gif == nullptr) return std::unexpected(file.error());
    if (gif->SWidth > 0 && gif->SHeight > 0) return ImageSize{static_cast<uint32_t>(gif->SWidth), static_cast<uint32_t>(gif->SHeight)};
    // The decoder takes a zero side from the first frame; so does the size.
    int transparent = NO_TRANSPARENT_COLOR;
    if (auto ok = read_first_frame(gif, file, transparent); !ok) return std::unexpected(ok.error());
    return picture_size(gif);
}

}  // namespace dupliscope::imaging
