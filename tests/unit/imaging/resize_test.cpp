#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "engine/core/file_work_limit.hpp"
#include "engine/imaging/resize.hpp"
#include "unit/imaging/image_fixtures.hpp"

namespace dupliscope {
namespace {

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

// The resampling arithmetic is part of every stored fingerprint: these digests pin it, so a
// change to any resampler shows up here before it silently moves fingerprints.
TEST(Resize, GoldenOutputs) {
    const RgbImage big = testing::pattern_image(37, 29);
    const RgbImage small = testing::pattern_image(5, 4);
    struct Case {
        const char* name;
        RgbImage out;
        uint64_t digest;
    };
    const std::vector<Case> cases = {
        {"lanczos3 37x29 -> 8x8", resize_lanczos3(big, 8, 8), 4054490177795744353ull},
        {"lanczos3 5x4 -> 13x9", resize_lanczos3(small, 13, 9), 6193559739744822283ull},
        {"area 37x29 -> 16x12", resize_area(big, 16, 12), 12740087704412227052ull},
        {"area 5x4 -> 13x9", resize_area(small, 13, 9), 13377932872963567740ull},
        {"bilinear 37x29 -> 16x12", resize_bilinear(big, 16, 12), 3637295926915482483ull},
        {"bilinear 5x4 -> 13x9", resize_bilinear(small, 13, 9), 18200615122311796292ull},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fnv1a(c.out.pixels), c.digest) << c.name;
    }
    // A few values spelled out, so a failure above can be read.
    const RgbImage l = resize_lanczos3(big, 8, 8);
    EXPECT_EQ((std::vector<uint8_t>(l.pixels.begin(), l.pixels.begin() + 6)), (std::vector<uint8_t>{13, 12, 116, 44, 12, 121}));
}

TEST(Resize, UniformImagesStayUniform) {
    const RgbImage img = testing::solid_image(31, 17, 200, 7, 255);
    for (const auto& out : {resize_lanczos3(img, 8, 8), resize_lanczos3(img, 70, 40), resize_area(img, 8, 5),
                            resize_area(img, 61, 33), resize_bilinear(img, 9, 4), resize_bilinear(img, 100, 3)}) {
        for (size_t i = 0; i < out.pixels.size(); i += 3) {
            ASSERT_EQ(out.pixels[i], 200);
            ASSERT_EQ(out.pixels[i + 1], 7);
            ASSERT_EQ(out.pixels[i + 2], 255);
        }
    }
}

// The covered area's mean computed pixel by pixel, with no tables: output (k, l) of width x height
// covers [k * w, (k + 1) * w) x [l * h, (l + 1) * h) of the source scaled by width x height.
RgbImage brute_force_area(const RgbImage& img, uint32_t width, uint32_t height) {
    auto overlap = [](uint64_t i, uint64_t in, uint64_t k, uint64_t out) -> uint64_t {
        const uint64_t lo = std::max(i * out, k * in), hi = std::min((i + 1) * out, (k + 1) * in);
        return hi > lo ? hi - lo : 0;
    };
    RgbImage out{width, height, std::vector<uint8_t>(size_t{width} * height * 3)};
    const uint64_t area = uint64_t{img.width} * img.height;
    for (uint32_t l = 0; l < height; ++l)
        for (uint32_t k = 0; k < width; ++k)
            for (int c = 0; c < 3; ++c) {
                uint64_t sum = 0;
                for (uint32_t j = 0; j < img.height; ++j) {
                    const uint64_t wy = overlap(j, img.height, l, height);
                    if (wy == 0) continue;
                    for (uint32_t i = 0; i < img.width; ++i)
                        sum += wy * overlap(i, img.width, k, width) * img.pixels[(size_t{j} * img.width + i) * 3 + c];
                }
                out.pixels[(size_t{l} * width + k) * 3 + c] = static_cast<uint8_t>((sum + area / 2) / area);
            }
    return out;
}

// Whatever the shape, the rows are streamed: one-pixel columns and rows (whose inner rows are only
// summed before they are filtered), fractional shrinks, enlargements, and one axis of each.
TEST(Resize, AreaOfEveryShapeIsTheMeanOfItsPixels) {
    struct Case {
        uint32_t w, h, out_w, out_h;
    };
    const Case cases[] = {{1, 1000, 1, 3},   {3, 901, 2, 7},  {900, 2, 7, 1},  {37, 29, 16, 12}, {20, 600, 3, 90},
                          {300, 7, 255, 3}, {5, 4, 13, 9},   {40, 3, 7, 11},  {3, 40, 11, 7},   {9, 9, 9, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.out_w) + "x" +
                     std::to_string(c.out_h));
        const RgbImage img = testing::make_image(c.w, c.h, [](uint32_t x, uint32_t y) {
            const uint32_t v = (x * 2654435761u ^ y * 40503u) >> 7;
            return std::array<uint8_t, 3>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(x + y)};
        });
        EXPECT_EQ(resize_area(img, c.out_w, c.out_h).pixels, brute_force_area(img, c.out_w, c.out_h).pixels);
    }
}

// Area averaging is exact: each output is the covered area's mean, halves rounded up.
TEST(Resize, AreaIsTheExactMean) {
    // 4x2 -> 2x1: the left block holds 0,1,0,0 (mean 0.25 -> 0), the right 1,1,0,0 (0.5 -> 1).
    RgbImage img = testing::make_image(4, 2, [](uint32_t x, uint32_t y) {
        const uint8_t v = (y == 0 && (x == 1 || x >= 2)) ? 1 : 0;
        return std::array<uint8_t, 3>{v, static_cast<uint8_t>(v * 100), 255};
    });
    const RgbImage out = resize_area(img, 2, 1);
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{0, 25, 255, 1, 50, 255}));
    // 3 -> 2: output 0 covers pixel 0 and half of pixel 1: (0 * 1 + 90 * 0.5) / 1.5 = 30.
    RgbImage row = testing::make_image(3, 1, [](uint32_t x, uint32_t) {
        const uint8_t v = static_cast<uint8_t>(x * 90);
        return std::array<uint8_t, 3>{v, v, v};
    });
    EXPECT_EQ(resize_area(row, 2, 1).pixels, (std::vector<uint8_t>{30, 30, 30, 150, 150, 150}));
}

// Every resize asks whether the file's work must stop, and gives nothing when it must.
TEST(Resize, StopWhenTheFilesWorkMust) {
    const RgbImage img = testing::pattern_image(600, 400);
    {
        const FileWorkScope expired(FileWorkScope::Cancel::ignored, FileWorkAllowance::fixed(std::chrono::milliseconds(0)));
        EXPECT_TRUE(resize_area(img, 30, 20).empty());
        EXPECT_TRUE(resize_lanczos3(img, 30, 20).empty());
    }
    EXPECT_EQ(resize_area(img, 30, 20).width, 30u);
    EXPECT_EQ(resize_lanczos3(img, 30, 20).width, 30u);
}

// A side of millions of pixels would need gigabytes of Lanczos taps: it is resized by area
// averaging, whose tables grow with the output only.
TEST(Resize, ASideOfMillionsOfPixelsIsResizedByArea) {
    const RgbImage strip = testing::pattern_image(3'000'000, 2);
    const RgbImage out = resize_lanczos3(strip, 2000, 1);
    ASSERT_EQ(out.width, 2000u);
    EXPECT_EQ(out.pixels, resize_area(strip, 2000, 1).pixels);
}

TEST(Resize, FitDimensions) {
    struct Case {
        uint32_t w, h, box, ew, eh;
    };
    for (const auto& c : std::vector<Case>{{4000, 3000, 160, 160, 120},
                                           {3000, 4000, 160, 120, 160},
                                           {100, 50, 160, 160, 80},
                                           {1, 1, 160, 160, 160},
                                           {3000, 1, 160, 160, 1},
                                           {1920, 1080, 300, 300, 169},
                                           {250, 180, 300, 300, 216},
                                           {3, 2, 160, 160, 107}}) {
        EXPECT_EQ(fit_dimensions(c.w, c.h, c.box, c.box), (ImageSize{c.ew, c.eh})) << c.w << "x" << c.h;
    }
    const RgbImage fitted = resize_area_fit(testing::pattern_image(40, 10), 160, 160);
    EXPECT_EQ(fitted.width, 160u);
    EXPECT_EQ(fitted.height, 40u);
}

TEST(Resize, Luma) {
    const RgbImage img = testing::make_image(5, 1, [](uint32_t x, uint32_t) {
        switch (x) {
            case 0: return std::array<uint8_t, 3>{255, 0, 0};
            case 1: return std::array<uint8_t, 3>{0, 255, 0};
            case 2: return std::array<uint8_t, 3>{0, 0, 255};
            case 3: return std::array<uint8_t, 3>{77, 77, 77};
            default: return std::array<uint8_t, 3>{255, 255, 255};
        }
    });
    EXPECT_EQ(to_luma(img).pixels, (std::vector<uint8_t>{54, 182, 18, 77, 255}));
}

}  // namespace
}  // namespace dupliscope
