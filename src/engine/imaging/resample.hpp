#pragma once
// The resamplers on borrowed pixels (a decoder's scratch memory or a library's plane with its
// own row stride); resize.hpp wraps them for owned images.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/imaging/image.hpp"

namespace dupliscope::imaging {

struct RgbView {
    uint32_t width = 0;
    uint32_t height = 0;
    size_t stride = 0;  // bytes from one row to the next
    const uint8_t* pixels = nullptr;
};

inline RgbView view_of(const RgbImage& image) {
    return {image.width, image.height, size_t{image.width} * 3, image.pixels.data()};
}

RgbImage area_resize(const RgbView& source, uint32_t width, uint32_t height);

// area_resize fed one source row at a time, so the source never has to be in memory whole; the
// same exact integer arithmetic, so the same pixels. When the picture shrinks, each source row is added into the
// one or two output rows it falls in as it comes, so a row costs what its pixels cost however
// narrow it is and however many rows one output row takes.
class AreaRowResizer {
public:
    AreaRowResizer(uint32_t source_width, uint32_t source_height, uint32_t width, uint32_t height);
    ~AreaRowResizer();
    AreaRowResizer(const AreaRowResizer&) = delete;
    AreaRowResizer& operator=(const AreaRowResizer&) = delete;

    // The next source row, width * 3 bytes, top to bottom. False when the file's work must stop,
    // or when a side is 0.
    bool add_row(const uint8_t* row);
    // The resized picture once every source row was added; empty (width 0) otherwise.
    RgbImage finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Source row y of width * 3 bytes, asked for once each in order 0, 1, 2, ...; nullptr stops.
using RowSource = std::function<const uint8_t*(uint32_t y)>;
// AreaRowResizer fed by `next_row`. An empty image (width 0) when the source stopped.
RgbImage area_resize_rows(uint32_t source_width, uint32_t source_height, const RowSource& next_row,
                          uint32_t width, uint32_t height);
RgbImage bilinear_resize(const RgbView& source, uint32_t width, uint32_t height);

}  // namespace dupliscope::imaging
