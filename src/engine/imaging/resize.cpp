#include "engine/imaging/resize.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "engine/imaging/resample.hpp"
#include "engine/imaging/stop_check.hpp"

namespace dupliscope {

using imaging::RgbView;

namespace {

// Rounds a filtered value to a byte: clamp to 0..255, then halves up.
inline uint8_t to_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v + 0.5f);
}

// One output sample of a separable filter: the first source index and the weights from there.
struct FilterTaps {
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<size_t> offset;  // into weights
    std::vector<float> weights;
};

double lanczos3_kernel(double x) {
    x = std::fabs(x);
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Lanczos3 taps from `in` samples to `out`: output k is centred at (k + 0.5) * in / out in source
// coordinates, the kernel widened by the scale when shrinking, weights normalised to sum 1.
FilterTaps lanczos3_taps(uint32_t in, uint32_t out) {
    FilterTaps t;
    t.first.resize(out);
    t.count.resize(out);
    t.offset.resize(out);
    const double scale = static_cast<double>(in) / out;
    const double widen = std::max(scale, 1.0);
    const double support = 3.0 * widen;
    std::vector<double> w;
    for (uint32_t k = 0; k < out; ++k) {
        const double center = (k + 0.5) * scale;
        const auto lo = static_cast<int64_t>(std::max(0.0, std::floor(center - support)));
        const auto hi = static_cast<int64_t>(std::min<double>(in, std::ceil(center + support)));
        w.clear();
        double sum = 0.0;
        for (int64_t i = lo; i < hi; ++i) {
            const double v = lanczos3_kernel((static_cast<double>(i) + 0.5 - center) / widen);
            w.push_back(v);
            sum += v;
        }
        t.offset[k] = t.weights.size();
        if (w.empty() || sum == 0.0) {
            const auto nearest = static_cast<uint32_t>(std::clamp<double>(std::floor(center), 0.0, in - 1.0));
            t.first[k] = nearest;
            t.count[k] = 1;
            t.weights.push_back(1.0f);
            continue;
        }
        t.first[k] = static_cast<uint32_t>(lo);
        t.count[k] = static_cast<uint32_t>(w.size());
        for (double v : w) t.weights.push_back(static_cast<float>(v / sum));
    }
    return t;
}

// Source rows filtered horizontally, kept in a ring while the output rows that need them are
// made: each output row reads a window of consecutive source rows whose start and end only move
// forward, so every source row is filtered once and only `max taps` rows are held at a time.
template <class T>
class RowRing {
public:
    RowRing(size_t rows, size_t row_len) : rows_(rows), row_len_(row_len), data_(rows * row_len) {}
    T* slot(uint32_t source_row) { return data_.data() + (source_row % rows_) * row_len_; }

    // Makes rows up to `end` (exclusive) available, filtering each new one with fill(row, dst).
    template <class Fill>
    void advance(uint32_t end, Fill&& fill) {
        for (; next_ < end; ++next_) fill(next_, slot(next_));
    }

private:
    size_t rows_;
    size_t row_len_;
    std::vector<T> data_;
    uint32_t next_ = 0;
};

template <class Taps>
size_t max_count(const Taps& t) {
    size_t m = 1;
    for (uint32_t c : t.count) m = std::max<size_t>(m, c);
    return m;
}

// The taps lanczos3_taps would make (their sum over every output) and the most of one output,
// counted without making them.
struct TapCount {
    uint64_t total = 0;
    uint64_t most = 1;
};
TapCount lanczos3_tap_count(uint32_t in, uint32_t out) {
    TapCount c;
    const double scale = static_cast<double>(in) / out;
    const double support = 3.0 * std::max(scale, 1.0);
    for (uint32_t k = 0; k < out; ++k) {
        const double center = (k + 0.5) * scale;
        const auto lo = static_cast<int64_t>(std::max(0.0, std::floor(center - support)));
        const auto hi = static_cast<int64_t>(std::min<double>(in, std::ceil(center + support)));
        const uint64_t n = hi > lo ? static_cast<uint64_t>(hi - lo) : 1;
        c.total += n;
        c.most = std::max(c.most, n);
    }
    return c;
}

// The floats the filter tables and the ring of filtered rows would take. A photo's sides need a
// few megabytes at most (a side of 65,535 pixels makes 400,000 taps); only a side of millions of
// pixels, which no photo has, comes near the limit below.
constexpr uint64_t kMaxLanczosFloats = uint64_t{16} << 20;

bool lanczos3_fits(uint32_t in_w, uint32_t in_h, int channels, uint32_t out_w, uint32_t out_h) {
    const TapCount x = lanczos3_tap_count(in_w, out_w);
    const TapCount y = lanczos3_tap_count(in_h, out_h);
    return x.total + y.total + y.most * out_w * static_cast<uint64_t>(channels) <= kMaxLanczosFloats;
}

// Separable Lanczos3 over `channels` interleaved 8-bit channels: rows first into float, then
// columns; every output sums its taps in source order. Empty when the file's work must stop.
std::vector<uint8_t> lanczos3(const uint8_t* src, uint32_t in_w, uint32_t in_h, size_t stride, int channels,
                              uint32_t out_w, uint32_t out_h) {
    imaging::StopCheck stop;
    const FilterTaps tx = lanczos3_taps(in_w, out_w);
    const FilterTaps ty = lanczos3_taps(in_h, out_h);
    const size_t row_len = size_t{out_w} * channels;
    const uint64_t row_work = tx.weights.size() * static_cast<uint64_t>(channels);
    RowRing<float> ring(max_count(ty), row_len);
    bool stopped = false;
    auto fill = [&](uint32_t y, float* dst) {
        if (stopped || (stopped = stop.before(row_work))) return;
        const uint8_t* row = src + y * stride;
        for (uint32_t x = 0; x < out_w; ++x) {
            const float* w = tx.weights.data() + tx.offset[x];
            const uint8_t* p = row + size_t{tx.first[x]} * channels;
            for (int c = 0; c < channels; ++c) {
                float acc = 0.0f;
                for (uint32_t i = 0; i < tx.count[x]; ++i) acc += w[i] * static_cast<float>(p[i * channels + c]);
                dst[size_t{x} * channels + c] = acc;
            }
        }
    };
    std::vector<uint8_t> out(row_len * out_h);
    std::vector<float> acc(row_len);
    for (uint32_t y = 0; y < out_h; ++y) {
        ring.advance(ty.first[y] + ty.count[y], fill);
        if (stopped || (stopped = stop.before(ty.count[y] * uint64_t{row_len}))) return {};
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = ty.weights.data() + ty.offset[y];
        for (uint32_t j = 0; j < ty.count[y]; ++j) {
            const float* src_row = ring.slot(ty.first[y] + j);
            const float wj = w[j];
            for (size_t i = 0; i < row_len; ++i) acc[i] += wj * src_row[i];
        }
        uint8_t* dst = out.data() + y * row_len;
        for (size_t i = 0; i < row_len; ++i) dst[i] = to_byte(acc[i]);
    }
    return out;
}

// Area taps in exact integers: with `in` source pixels mapped onto `out` outputs, measure
// positions in units of 1/out source pixel. Source i covers [i*out, (i+1)*out), output k covers
// [k*in, (k+1)*in); a weight is the overlap in those units, so each output's weights sum to `in`.
// Every source pixel that an output covers whole weighs `out`: only the first and the last can be
// cut, so an output is described by its first pixel, its count and the weights of its two ends,
// and the tables grow with the output, never with the source.
struct AreaTaps {
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<uint64_t> head;  // the first pixel's weight (`in` when it is the only one)
    std::vector<uint64_t> tail;  // the last pixel's weight, when there are two or more
    uint64_t inner = 0;          // the weight of each pixel between them

    uint64_t weight(uint32_t k, uint32_t j) const {
        return j == 0 ? head[k] : (j + 1 == count[k] ? tail[k] : inner);
    }
};

AreaTaps area_taps(uint32_t in, uint32_t out) {
    AreaTaps t;
    t.first.resize(out);
    t.count.resize(out);
    t.head.resize(out);
    t.tail.resize(out);
    t.inner = out;
    for (uint32_t k = 0; k < out; ++k) {
        const uint64_t start = uint64_t{k} * in;
        const uint64_t end = start + in;
        const uint64_t i_first = start / out;
        const uint64_t i_last = (end - 1) / out;
        t.first[k] = static_cast<uint32_t>(i_first);
        t.count[k] = static_cast<uint32_t>(i_last - i_first + 1);
        t.head[k] = std::min(end, (i_first + 1) * out) - start;
        t.tail[k] = i_last > i_first ? end - i_last * out : 0;
    }
    return t;
}

// One source row filtered horizontally: sums of weight x sample, not yet divided (exact). Acc is
// uint32_t when 255 * width fits, which keeps the inner loop narrow: the pixels an output covers
// whole are summed first and weighed once. Samples are bytes, or sums of several rows' bytes.
template <class Acc, class Sample = uint8_t>
void area_row(const Sample* row, const AreaTaps& tx, uint32_t out_w, uint64_t* dst) {
    const auto inner = static_cast<Acc>(tx.inner);
    for (uint32_t x = 0; x < out_w; ++x) {
        const Sample* p = row + size_t{tx.first[x]} * 3;
        const uint32_t n = tx.count[x];
        const auto head = static_cast<Acc>(tx.head[x]);
        Acc r = head * p[0], g = head * p[1], b = head * p[2];
        if (n > 1) {
            Acc sr = 0, sg = 0, sb = 0;
            for (uint32_t i = 1; i + 1 < n; ++i) {
                sr += p[3 * i];
                sg += p[3 * i + 1];
                sb += p[3 * i + 2];
            }
            const Sample* q = p + size_t{n - 1} * 3;
            const auto tail = static_cast<Acc>(tx.tail[x]);
            r += inner * sr + tail * q[0];
            g += inner * sg + tail * q[1];
            b += inner * sb + tail * q[2];
        }
        dst[3 * x] = r;
        dst[3 * x + 1] = g;
        dst[3 * x + 2] = b;
    }
}

}  // namespace

namespace imaging {

RgbImage area_resize(const RgbView& s, uint32_t width, uint32_t height) {
    AreaRowResizer resizer(s.width, s.height, width, height);
    for (uint32_t y = 0; y < s.height; ++y)
        if (!resizer.add_row(s.pixels + y * s.stride)) return {};
    return resizer.finish();
}

// Sources up to this wide sum the samples of the rows inside an output row before filtering them:
// for them a row's filtering and bookkeeping would cost more than its pixels.
constexpr uint32_t kMaxSummedRowWidth = 256;

struct AreaRowResizer::State {
    State(uint32_t source_width, uint32_t source_height, uint32_t width, uint32_t height)
        : source_width(source_width),
          source_height(source_height),
          width(width),
          height(height),
          tx(area_taps(source_width, width)),
          ty(area_taps(source_height, height)),
          row_len(size_t{width} * 3),
          narrow(uint64_t{source_width} * 255 <= 0xFFFFFFFFull),
          streaming(height <= source_height),
          denom(uint64_t{source_width} * source_height) {
        if (streaming) {
            filtered.resize(row_len);
            sums[0].assign(row_len, 0);
            sums[1].assign(row_len, 0);
            if (source_width <= kMaxSummedRowWidth) summed.assign(size_t{source_width} * 3, 0);
        } else {
            ring.emplace(max_count(ty), row_len);
            sums[0].resize(row_len);
        }
        out.width = width;
        out.height = height;
        out.pixels.resize(row_len * height);
    }

    void filter(const uint8_t* row, uint64_t* dst) const {
        if (narrow)
            area_row<uint32_t>(row, tx, width, dst);
        else
            area_row<uint64_t>(row, tx, width, dst);
    }

    void divide_into(uint32_t k, const uint64_t* sum) {
        uint8_t* dst = out.pixels.data() + size_t{k} * row_len;
        for (size_t i = 0; i < row_len; ++i) dst[i] = static_cast<uint8_t>((sum[i] + denom / 2) / denom);
    }

    // A row that lies whole inside the next output row and is not its last, of a narrow source:
    // only its samples are summed; the sum is filtered once, when the output's last row comes.
    // The filter is linear in exact integers, so the pixels are those of filtering every row.
    void add_summed(const uint8_t* row) {
        uint64_t* sum = summed.data();
        for (size_t i = 0, n = summed.size(); i < n; ++i) sum[i] += row[i];
        ++summed_rows;
        ++added;
    }

    void flush_summed() {
        if (summed_rows == 0) return;
        area_row<uint64_t>(summed.data(), tx, width, filtered.data());
        uint64_t* sum = sums[next_out & 1].data();
        for (size_t i = 0; i < row_len; ++i) sum[i] += ty.inner * filtered[i];
        std::fill(summed.begin(), summed.end(), 0);
        summed_rows = 0;
    }

    // Shrinking: the source row joins the output rows it falls in (the next one to finish and,
    // when the row is split between two, the one after); an output row is divided out as soon as
    // its last source row came.
    bool add_streaming(const uint8_t* row) {
        flush_summed();
        const uint32_t y = added;
        filter(row, filtered.data());
        for (uint32_t k = next_out; k < height && ty.first[k] <= y; ++k) {
            uint64_t* sum = sums[k & 1].data();
            const uint64_t w = ty.weight(k, y - ty.first[k]);
            for (size_t i = 0; i < row_len; ++i) sum[i] += w * filtered[i];
        }
        ++added;
        while (next_out < height && ty.first[next_out] + ty.count[next_out] == added) {
            if (stop.before(row_len)) return false;
            auto& sum = sums[next_out & 1];
            divide_into(next_out, sum.data());
            std::fill(sum.begin(), sum.end(), 0);
            ++next_out;
        }
        // The rows after this one that lie whole inside the next output row, but its last.
        const bool started = next_out < height && ty.first[next_out] < added;
        summed_until = !summed.empty() && started ? ty.first[next_out] + ty.count[next_out] - 1 : 0;
        return true;
    }

    // Enlarging: the filtered source rows wait in a ring until the output rows that take them are made.
    bool add_ringed(const uint8_t* row) {
        filter(row, ring->slot(added));
        ++added;
        auto& sum = sums[0];
        while (next_out < height && ty.first[next_out] + ty.count[next_out] <= added) {
            const uint32_t k = next_out++;
            if (stop.before(ty.count[k] * uint64_t{row_len})) return false;
            std::fill(sum.begin(), sum.end(), 0);
            for (uint32_t j = 0; j < ty.count[k]; ++j) {
                const uint64_t* src_row = ring->slot(ty.first[k] + j);
                const uint64_t wj = ty.weight(k, j);
                for (size_t i = 0; i < row_len; ++i) sum[i] += wj * src_row[i];
            }
            divide_into(k, sum.data());
        }
        return true;
    }

    uint32_t source_width, source_height, width, height;
    AreaTaps tx, ty;
    size_t row_len;
    bool narrow;
    bool streaming;
    uint64_t denom;
    std::vector<uint64_t> filtered;
    std::vector<uint64_t> sums[2];
    std::vector<uint64_t> summed;  // samples of rows not yet filtered, for narrow sources
    uint32_t summed_rows = 0;
    uint32_t summed_until = 0;  // rows before this one are summed (add_summed)
    std::optional<RowRing<uint64_t>> ring;
    RgbImage out;
    StopCheck stop;
    bool stopped = false;
    uint32_t added = 0;     // source rows added
    uint32_t next_out = 0;  // the first output row not yet made
};

AreaRowResizer::AreaRowResizer(uint32_t source_width, uint32_t source_height, uint32_t width, uint32_t height) {
    if (source_width != 0 && source_height != 0 && width != 0 && height != 0)
        state_ = std::make_unique<State>(source_width, source_height, width, height);
}

AreaRowResizer::~AreaRowResizer() = default;

bool AreaRowResizer::add_row(const uint8_t* row) {
    State* s = state_.get();
    if (s == nullptr || s->stopped || s->added >= s->source_height) return false;
    if (s->stop.before(s->source_width)) {
        s->stopped = true;
        return false;
    }
    if (s->added < s->summed_until) {
        s->add_summed(row);
        return true;
    }
    if (!(s->streaming ? s->add_streaming(row) : s->add_ringed(row))) {
        s->stopped = true;
        return false;
    }
    return true;
}

RgbImage AreaRowResizer::finish() {
    State* s = state_.get();
    if (s == nullptr || s->stopped || s->next_out != s->height) return {};
    return std::move(s->out);
}

RgbImage area_resize_rows(uint32_t source_width, uint32_t source_height, const RowSource& next_row,
                          uint32_t width, uint32_t height) {
    if (source_width == 0 || source_height == 0 || width == 0 || height == 0) return {};
    AreaRowResizer resizer(source_width, source_height, width, height);
    for (uint32_t y = 0; y < source_height; ++y) {
        const uint8_t* row = next_row(y);
        if (row == nullptr || !resizer.add_row(row)) return {};
    }
    return resizer.finish();
}

RgbImage bilinear_resize(const RgbView& s, uint32_t width, uint32_t height) {
    RgbImage out;
    if (s.width == 0 || s.height == 0 || width == 0 || height == 0) return out;
    // Source coordinate of output k: (k + 0.5) * in / out - 0.5, clamped to the image.
    auto axis = [](uint32_t in, uint32_t n, std::vector<uint32_t>& i0, std::vector<uint32_t>& i1,
                   std::vector<float>& f) {
        i0.resize(n);
        i1.resize(n);
        f.resize(n);
        const double scale = static_cast<double>(in) / n;
        for (uint32_t k = 0; k < n; ++k) {
            const double pos = std::clamp((k + 0.5) * scale - 0.5, 0.0, in - 1.0);
            const auto lo = static_cast<uint32_t>(pos);
            i0[k] = lo;
            i1[k] = std::min(lo + 1, in - 1);
            f[k] = static_cast<float>(pos - lo);
        }
    };
    std::vector<uint32_t> x0, x1, y0, y1;
    std::vector<float> fx, fy;
    axis(s.width, width, x0, x1, fx);
    axis(s.height, height, y0, y1, fy);
    const size_t row_len = size_t{width} * 3;
    // Only the source rows that some output row reads are filtered horizontally.
    std::vector<float> rows_a(row_len), rows_b(row_len);
    auto filter_row = [&](uint32_t y, std::vector<float>& dst) {
        const uint8_t* row = s.pixels + y * s.stride;
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const float a = row[size_t{x0[x]} * 3 + c];
                const float b = row[size_t{x1[x]} * 3 + c];
                dst[size_t{x} * 3 + c] = a + (b - a) * fx[x];
            }
    };
    out.width = width;
    out.height = height;
    out.pixels.resize(row_len * height);
    for (uint32_t y = 0; y < height; ++y) {
        filter_row(y0[y], rows_a);
        filter_row(y1[y], rows_b);
        uint8_t* dst = out.pixels.data() + y * row_len;
        for (size_t i = 0; i < row_len; ++i) dst[i] = to_byte(rows_a[i] + (rows_b[i] - rows_a[i]) * fy[y]);
    }
    return out;
}

}  // namespace imaging

ImageSize fit_dimensions(uint32_t width, uint32_t height, uint32_t box_width, uint32_t box_height) {
    if (width == 0 || height == 0) return {0, 0};
    const double scale = std::min(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height);
    auto side = [scale](uint32_t v) {
        const double r = std::round(v * scale);
        return r < 1.0 ? 1u : static_cast<uint32_t>(std::min(r, 4294967295.0));
    };
    return {side(width), side(height)};
}

RgbImage resize_lanczos3(const RgbImage& image, uint32_t width, uint32_t height) {
    RgbImage out;
    if (image.empty() || width == 0 || height == 0) return out;
    if (!lanczos3_fits(image.width, image.height, 3, width, height)) return resize_area(image, width, height);
    out.pixels = lanczos3(image.pixels.data(), image.width, image.height, size_t{image.width} * 3, 3, width, height);
    if (out.pixels.empty()) return {};
    out.width = width;
    out.height = height;
    return out;
}

GrayImage resize_lanczos3(const GrayImage& image, uint32_t width, uint32_t height) {
    GrayImage out;
    if (image.width == 0 || image.height == 0 || width == 0 || height == 0) return out;
    if (!lanczos3_fits(image.width, image.height, 1, width, height)) return out;
    out.pixels = lanczos3(image.pixels.data(), image.width, image.height, image.width, 1, width, height);
    if (out.pixels.empty()) return {};
    out.width = width;
    out.height = height;
    return out;
}

RgbImage resize_area(const RgbImage& image, uint32_t width, uint32_t height) {
    return imaging::area_resize(imaging::view_of(image), width, height);
}

RgbImage resize_area_fit(const RgbImage& image, uint32_t box_width, uint32_t box_height) {
    const auto [w, h] = fit_dimensions(image.width, image.height, box_width, box_height);
    return resize_area(image, w, h);
}

RgbImage resize_bilinear(const RgbImage& image, uint32_t width, uint32_t height) {
    return imaging::bilinear_resize(imaging::view_of(image), width, height);
}

GrayImage to_luma(const RgbImage& image) {
    GrayImage out;
    out.width = image.width;
    out.height = image.height;
    const size_t n = size_t{image.width} * image.height;
    out.pixels.resize(n);
    const uint8_t* p = image.pixels.data();
    for (size_t i = 0; i < n; ++i, p += 3)
        out.pixels[i] = static_cast<uint8_t>((2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000u);
    return out;
}

}  // namespace dupliscope
