#include "engine/imaging/heif_decode.hpp"

#include <libheif/heif.h>

#include <cstring>
#include <new>

#include "engine/imaging/codecs.hpp"
#include "engine/imaging/resample.hpp"

namespace dupliscope {

namespace {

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

std::string heif_text(const heif_error& e) { return e.message != nullptr ? e.message : "unknown error"; }

// Decodes the primary image and hands its interleaved RGB plane to `use`.
template <class Use>
ImageResult with_heif_plane(const std::filesystem::path& path, Use&& use) {
    try {
        HeifContext context;
        if (context.ctx == nullptr) return std::unexpected("HEIF open: out of memory");
        heif_error err = heif_context_read_from_file(context.ctx, path.c_str(), nullptr);
        if (err.code != heif_error_Ok) return std::unexpected("HEIF open: " + heif_text(err));
        HeifHandle handle;
        err = heif_context_get_primary_image_handle(context.ctx, &handle.handle);
        if (err.code != heif_error_Ok) return std::unexpected("HEIF open: " + heif_text(err));
        const int declared_w = heif_image_handle_get_width(handle.handle);
        const int declared_h = heif_image_handle_get_height(handle.handle);
        if (declared_w <= 0 || declared_h <= 0) return std::unexpected("HEIF: zero dimensions");
        if (auto ok = imaging::check_declared_size(static_cast<uint32_t>(declared_w), static_cast<uint32_t>(declared_h));
            !ok)
            return std::unexpected("HEIF: " + ok.error());
        HeifImage image;
        err = heif_decode_image(handle.handle, &image.image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
        if (err.code != heif_error_Ok) return std::unexpected("HEIF decode: " + heif_text(err));
        const int w = heif_image_get_width(image.image, heif_channel_interleaved);
        const int h = heif_image_get_height(image.image, heif_channel_interleaved);
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(image.image, heif_channel_interleaved, &stride);
        if (plane == nullptr || w <= 0 || h <= 0 || stride < w * 3) return std::unexpected("HEIF: zero dimensions");
        return use(imaging::RgbView{static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<size_t>(stride), plane});
    } catch (const std::bad_alloc&) {
        return std::unexpected("HEIF: out of memory");
    }
}

}  // namespace

ImageSize heif_long_side_size(uint32_t width, uint32_t height, uint32_t long_side) {
    if (width == 0 || height == 0) return {0, 0};
    // 32-bit products as the size rule is stated; they only wrap for absurd sizes.
    if (width < height) return {std::max<uint32_t>(1, long_side * width / height), long_side};
    return {long_side, std::max<uint32_t>(1, long_side * height / width)};
}

ImageResult decode_heif_file(const std::filesystem::path& path) {
    return with_heif_plane(path, [](const imaging::RgbView& v) -> ImageResult {
        RgbImage out;
        out.width = v.width;
        out.height = v.height;
        out.pixels.resize(size_t{v.width} * v.height * 3);
        for (uint32_t y = 0; y < v.height; ++y)
            std::memcpy(out.pixels.data() + size_t{y} * v.width * 3, v.pixels + y * v.stride, size_t{v.width} * 3);
        return out;
    });
}

ImageResult heif_decode_rgb(const std::filesystem::path& path, uint32_t long_side) {
    return with_heif_plane(path, [long_side](const imaging::RgbView& v) -> ImageResult {
        const auto [w, h] = heif_long_side_size(v.width, v.height, long_side);
        if (w == 0 || h == 0) return std::unexpected("HEIF: zero dimensions");
        return imaging::bilinear_resize(v, w, h);
    });
}

}  // namespace dupliscope
