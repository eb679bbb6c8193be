#include "engine/imaging/heif_direct.hpp"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "platform/os_file.hpp"
#include "engine/imaging/codecs.hpp"
#include "engine/imaging/heif_decode.hpp"
#include "engine/imaging/heif_item_count.hpp"
#include "engine/imaging/hevc_coded_size.hpp"
#include "engine/imaging/resample.hpp"

namespace dupliscope {

namespace {

// Tiles of a genuine photo's grid are 512 x 512; on average every item of a file whose tiles are
// worth their own threads spans at least a quarter of that.
constexpr uint64_t kThreadedTilePixels = 256 * 256;

struct HeifContext {
    heif_context* ctx = heif_context_alloc();
    ~HeifContext() {
        if (ctx != nullptr) heif_context_free(ctx);
    }
};
struct HeifHandle {
    heif_image_handle* handle = nullptr;
    ~HeifHandle() {
        if (handle != nullptr) heif_image_handle_release(handle);
    }
};
struct HeifImage {
    heif_image* image = nullptr;
    ~HeifImage() {
        if (image != nullptr) heif_image_release(image);
    }
};

std::string heif_text(const heif_error& e) {
    return e.message != nullptr ? e.message : "unknown error";
}

// libheif reads through these callbacks from a regular file opened without blocking, so a FIFO
// named like a photo never hangs it, and only the boxes it needs are read.
struct HeifFileReader {
    RegularFile file;
    int64_t position = 0;

    static int64_t get_position(void* user) { return static_cast<HeifFileReader*>(user)->position; }
    static int read(void* data, size_t size, void* user) {
        auto* self = static_cast<HeifFileReader*>(user);
        const auto got = pread_fully(self->file.fd.get(), {static_cast<uint8_t*>(data), size},
                                     static_cast<uint64_t>(self->position));
        if (!got || *got != size) return 1;
        self->position += static_cast<int64_t>(size);
        return 0;
    }
    static int seek(int64_t position, void* user) {
        auto* self = static_cast<HeifFileReader*>(user);
        if (position < 0 || static_cast<uint64_t>(position) > self->file.size()) return 1;
        self->position = position;
        return 0;
    }
    static heif_reader_grow_status wait_for_file_size(int64_t target, void* user) {
        auto* self = static_cast<HeifFileReader*>(user);
        return target >= 0 && static_cast<uint64_t>(target) <= self->file.size()
                   ? heif_reader_grow_status_size_reached
                   : heif_reader_grow_status_size_beyond_eof;
    }
    static const heif_reader* callbacks() {
        static const heif_reader reader{1, get_position, read, seek, wait_for_file_size};
        return &reader;
    }
};

// Opens the file into the context; the reader must outlive the context.
std::expected<void, std::string> open_heif(heif_context* ctx, const std::filesystem::path& path,
                                           std::optional<HeifFileReader>& reader) {
    auto file = open_regular_file(path);
    if (!file) return std::unexpected("HEIF open: " + file.error());
    reader.emplace(HeifFileReader{std::move(*file)});
    const heif_error err = heif_context_read_from_reader(ctx, HeifFileReader::callbacks(), &*reader, nullptr);
    if (err.code != heif_error_Ok) return std::unexpected("HEIF open: " + heif_text(err));
    return {};
}

// Decodes the primary image and hands its interleaved RGB plane to `use`.
template <class Use>
ImageResult with_heif_plane(const std::filesystem::path& path, const HeifReserve& reserve,
                            const HeifPictureDeclared& declared, Use&& use) {
    try {
        std::optional<HeifFileReader> reader;  // outlives the context, which reads through it
        HeifContext context;
        if (context.ctx == nullptr) return std::unexpected("HEIF open: out of memory");
        if (auto opened = open_heif(context.ctx, path, reader); !opened)
            return std::unexpected(opened.error());
        HeifHandle handle;
        heif_error err = heif_context_get_primary_image_handle(context.ctx, &handle.handle);
        if (err.code != heif_error_Ok) return std::unexpected("HEIF open: " + heif_text(err));
        const int declared_w = heif_image_handle_get_width(handle.handle);
        const int declared_h = heif_image_handle_get_height(handle.handle);
        if (declared_w <= 0 || declared_h <= 0) return std::unexpected("HEIF: zero dimensions");
        if (auto ok = imaging::check_declared_size(static_cast<uint32_t>(declared_w),
                                                   static_cast<uint32_t>(declared_h));
            !ok)
            return std::unexpected("HEIF: " + ok.error());
        if (declared) declared(static_cast<uint32_t>(declared_w), static_cast<uint32_t>(declared_h));
        // The decoder allocates its pictures at the size the stream is coded at, which a
        // container may understate: the charge is for the larger of the two.
        // The container's boxes are read once for the coded size and the item count.
        RegularFileSource source(reader->file);
        auto meta = read_meta_box(source);
        if (!meta) return std::unexpected("HEIF: " + meta.error());
        const auto coded = *meta ? imaging::largest_hevc_picture_size(**meta)
                                 : std::expected<std::optional<ImageSize>, std::string>(std::nullopt);
        if (!coded) return std::unexpected("HEIF: " + coded.error());
        const uint64_t declared_pixels = uint64_t(declared_w) * uint64_t(declared_h);
        const uint64_t coded_pixels = *coded ? uint64_t{(*coded)->first} * (*coded)->second : 0;
        if (*coded) {
            if (auto ok = imaging::check_declared_size((*coded)->first, (*coded)->second); !ok)
                return std::unexpected("HEIF: " + ok.error());
        }
        // Tiles of a grid decode four at a time; a stream too large for that to fit in what the
        // image declares is decoded on this thread alone. So is a picture of many small tiles:
        // libheif starts a thread and a decoder for every tile, about a millisecond of set-up
        // whatever the tile's size, and four at once on one heap double it.
        const auto items = *meta ? imaging::heif_item_count(**meta) : std::expected<uint32_t, std::string>(0u);
        if (!items) return std::unexpected("HEIF: " + items.error());
        if (coded_pixels * 4 > declared_pixels || uint64_t{*items} * kThreadedTilePixels > declared_pixels)
            heif_context_set_max_decoding_threads(context.ctx, 0);
        // The planes handed over (4:2:0 at most 4:4:4) and the interleaved RGB they become, and
        // beside them the decoder's own picture and per-block state at the coded size.
        const uint64_t need = std::max(declared_pixels, coded_pixels) * 6 + coded_pixels * 3;
        // Only the picture a file declares may need more than decodes share (and run alone): a
        // stream coded larger than that picture (beyond the padding of its sides to whole coding
        // blocks of up to 64 pixels) gets no more than the shared budget.
        const uint64_t padded_pixels = (uint64_t(declared_w) + 64) * (uint64_t(declared_h) + 64);
        if (coded_pixels > padded_pixels && need > imaging::decode_budget().capacity())
            return std::unexpected("HEIF: the stream is coded larger than the picture it declares");
        if (!reserve(need)) return std::unexpected(std::string("HEIF: ") + imaging::kNeedsMoreMemoryText);
        HeifImage image;
        err = heif_decode_image(handle.handle, &image.image, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                                nullptr);
        if (err.code != heif_error_Ok) return std::unexpected("HEIF decode: " + heif_text(err));
        const int w = heif_image_get_width(image.image, heif_channel_interleaved);
        const int h = heif_image_get_height(image.image, heif_channel_interleaved);
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(image.image, heif_channel_interleaved, &stride);
        if (plane == nullptr || w <= 0 || h <= 0 || stride < w * 3)
            return std::unexpected("HEIF: zero dimensions");
        return use(imaging::RgbView{static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                    static_cast<size_t>(stride), plane});
    } catch (const std::bad_alloc&) {
        return std::unexpected("HEIF: out of memory");
    }
}

}  // namespace

std::expected<ImageSize, std::string> read_heif_size_here(const std::filesystem::path& path) {
    try {
        std::optional<HeifFileReader> reader;
        HeifContext context;
        if (context.ctx == nullptr) return std::unexpected("HEIF open: out of memory");
        if (auto opened = open_heif(context.ctx, path, reader); !opened)
            return std::unexpected(opened.error());
        HeifHandle handle;
        const heif_error err = heif_context_get_primary_image_handle(context.ctx, &handle.handle);
        if (err.code != heif_error_Ok) return std::unexpected("HEIF open: " + heif_text(err));
        const int width = heif_image_handle_get_width(handle.handle);
        const int height = heif_image_handle_get_height(handle.handle);
        if (width <= 0 || height <= 0) return std::unexpected("HEIF: zero dimensions");
        return ImageSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    } catch (const std::bad_alloc&) {
        return std::unexpected("HEIF: out of memory");
    }
}

ImageResult decode_heif_here(const std::filesystem::path& path, uint32_t long_side, const HeifReserve& reserve,
                             const HeifPictureDeclared& declared) {
    if (long_side == 0) {
        return with_heif_plane(path, reserve, declared, [](const imaging::RgbView& v) -> ImageResult {
            // The copy handed back lives beside the decoder's RGB plane for a moment, in the share
            // charged for the planes it was converted from, which are gone by now.
            RgbImage out;
            out.width = v.width;
            out.height = v.height;
            out.pixels.resize(size_t{v.width} * v.height * 3);
            for (uint32_t y = 0; y < v.height; ++y)
                std::memcpy(out.pixels.data() + size_t{y} * v.width * 3, v.pixels + y * v.stride,
                            size_t{v.width} * 3);
            return out;
        });
    }
    return with_heif_plane(path, reserve, declared, [long_side](const imaging::RgbView& v) -> ImageResult {
        const auto [w, h] = heif_long_side_size(v.width, v.height, long_side);
        if (w == 0 || h == 0) return std::unexpected("HEIF: zero dimensions");
        return imaging::bilinear_resize(v, w, h);
    });
}

}  // namespace dupliscope
