// WebP through libwebp; an animation gives its first frame. Alpha is dropped.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>

#include "engine/core/file_work_limit.hpp"
#include "engine/imaging/codecs.hpp"

namespace dupliscope::imaging {

namespace {

// What one step of a decode reads: a few megabytes decode in well under a tenth of a second.
constexpr size_t kSliceBytes = size_t{1} << 20;

bool has_webp_signature(std::span<const uint8_t> bytes) {
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
           std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

// What libwebp allocates to decode an animation's first frame beside its two canvases: a lossless
// frame is decoded to ARGB words (and rows of cache) before it is placed on the canvas; a lossy
// one with alpha needs its alpha plane and less. Nothing when the frame cannot be found (the
// animation decoder then fails before it allocates).
uint64_t first_frame_need(std::span<const uint8_t> bytes) {
    const WebPData data{bytes.data(), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (demux == nullptr) return 0;
    uint64_t need = 0;
    WebPIterator frame;
    if (WebPDemuxGetFrame(demux, 1, &frame)) {
        need = (uint64_t(frame.width) * uint64_t(frame.height) + 32 * uint64_t(frame.width)) * 4;
        WebPDemuxReleaseIterator(&frame);
    }
    WebPDemuxDelete(demux);
    return need;
}

DecodeResult first_animation_frame(std::span<const uint8_t> bytes, PixelSink& sink) {
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return std::unexpected("WebP: library version mismatch");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (decoder == nullptr) return std::unexpected("WebP: cannot read the animation");
    WebPAnimInfo info;
    uint8_t* frame = nullptr;
    int timestamp = 0;
    DecodeResult result = std::unexpected("WebP: cannot decode the first frame");
    if (WebPAnimDecoderGetInfo(decoder, &info) && WebPAnimDecoderGetNext(decoder, &frame, &timestamp)) {
        const size_t n = size_t{info.canvas_width} * info.canvas_height;
        if (uint8_t* dst = sink.allocate(n * 3); dst == nullptr) {
            result = std::unexpected("WebP: " + sink.failure());
        } else {
            for (size_t i = 0; i < n; ++i) std::memcpy(dst + 3 * i, frame + 4 * i, 3);
            result =
                Decoded{info.canvas_width, info.canvas_height, dst, info.canvas_width, info.canvas_height};
        }
    }
    WebPAnimDecoderDelete(decoder);
    return result;
}

}  // namespace

std::expected<ImageSize, std::string> webp_size(std::span<const uint8_t> bytes) {
    if (!has_webp_signature(bytes)) return std::unexpected("WebP: not a WebP file");
    int w = 0, h = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return std::unexpected("WebP: invalid header");
    return ImageSize{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

DecodeResult decode_webp(std::span<const uint8_t> bytes, PixelSink& sink) {
    if (!has_webp_signature(bytes)) return std::unexpected("WebP: not a WebP file");
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return std::unexpected("WebP: invalid header");
    if (auto ok = check_declared_size(static_cast<uint32_t>(features.width),
                                      static_cast<uint32_t>(features.height));
        !ok)
        return std::unexpected(ok.error());
    declare_file_picture(static_cast<uint32_t>(features.width), static_cast<uint32_t>(features.height));
    const uint64_t canvas = uint64_t(features.width) * uint64_t(features.height);
    // An animation is composed on two RGBA canvases of the decoder's own, its first frame decoded
    // into one of them; a lossless image is decoded to ARGB words before it is converted.
    if (features.has_animation) {
        if (!sink.reserve(canvas * 8 + first_frame_need(bytes)))
            return std::unexpected("WebP: " + sink.failure());
        return first_animation_frame(bytes, sink);
    }
    if (features.format == 2 && !sink.reserve(canvas * 4)) return std::unexpected("WebP: " + sink.failure());
    const size_t stride = size_t(features.width) * 3;
    const size_t n = stride * size_t(features.height);
    uint8_t* dst = sink.allocate(n);
    if (dst == nullptr) return std::unexpected("WebP: " + sink.failure());
    // Fed a slice at a time: one call would decode the whole picture (seconds for 250 MP) with
    // no way for a cancel or the file's allowance to stop it.
    WebPIDecoder* decoder = WebPINewRGB(MODE_RGB, dst, n, static_cast<int>(stride));
    if (decoder == nullptr) return std::unexpected("WebP: " + sink.failure());
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (size_t fed = 0; status == VP8_STATUS_SUSPENDED && fed < bytes.size();) {
        if (stop_file_work()) {
            WebPIDelete(decoder);
            return std::unexpected(std::string("WebP: ") + file_work_stop_text());
        }
        fed = std::min(bytes.size(), fed + kSliceBytes);
        status = WebPIUpdate(decoder, bytes.data(), fed);
    }
    WebPIDelete(decoder);
    if (status != VP8_STATUS_OK) return std::unexpected("WebP: decode failed");
    const auto w = static_cast<uint32_t>(features.width), h = static_cast<uint32_t>(features.height);
    return Decoded{w, h, dst, w, h};
}

}  // namespace dupliscope::imaging
