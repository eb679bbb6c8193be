// The fingerprint's fit of a PNG reads rows straight into the resampler; it must give exactly the
// pixels of fitting the whole decode, and fail wherever the whole decode fails.
#include <gtest/gtest.h>

#include "engine/imaging/image.hpp"
#include "engine/imaging/resize.hpp"
#include "support/test_support.hpp"
#include "unit/imaging/image_fixtures.hpp"

namespace dupliscope {
namespace {

std::string png_of(const RgbImage& img, int interlace) {
    return testing::png_bytes(img.width, img.height, PNG_COLOR_TYPE_RGB, 8, img.pixels, {}, interlace);
}

TEST(PngFit, EqualsTheFitOfTheWholeDecode) {
    struct Case {
        uint32_t w, h, box;
    };
    // Shrinking by whole and by fractional factors, enlarging, one pixel, already fitting.
    const Case cases[] = {{1000, 300, 160}, {647, 481, 160}, {37, 23, 160},
                          {1, 1, 160},      {160, 90, 160},  {333, 999, 7}};
    testing::TempDir dir;
    for (const Case& c : cases)
        for (int interlace : {PNG_INTERLACE_NONE, PNG_INTERLACE_ADAM7}) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " interlace " +
                         std::to_string(interlace));
            const RgbImage img = testing::pattern_image(c.w, c.h);
            const std::string png = png_of(img, interlace);
            const RgbImage expected = resize_area_fit(img, c.box, c.box);
            auto from_bytes = decode_image_bytes_fit(testing::span_of(png), c.box, c.box);
            auto from_file = decode_image_file_fit(dir.write("a.png", png), c.box, c.box);
            ASSERT_TRUE(from_bytes) << from_bytes.error();
            ASSERT_TRUE(from_file) << from_file.error();
            for (const RgbImage* got : {&*from_bytes, &*from_file}) {
                EXPECT_EQ(got->width, expected.width);
                EXPECT_EQ(got->height, expected.height);
                EXPECT_EQ(got->pixels, expected.pixels);
            }
        }
}

TEST(PngFit, FailsWhereTheWholeDecodeFails) {
    testing::TempDir dir;
    const std::string png = png_of(testing::pattern_image(300, 200), PNG_INTERLACE_NONE);
    // Cut inside the image data, and a flipped byte in it (a bad checksum).
    std::string flipped = png;
    flipped[png.size() / 2] = static_cast<char>(flipped[png.size() / 2] ^ 0x55);
    for (const std::string& bad : {png.substr(0, png.size() / 2), flipped}) {
        EXPECT_FALSE(decode_image_bytes(testing::span_of(bad)));
        auto fitted = decode_image_bytes_fit(testing::span_of(bad), 160, 160);
        EXPECT_FALSE(fitted);
        EXPECT_FALSE(decode_image_file_fit(dir.write("bad.png", bad), 160, 160));
        if (!fitted) {
            EXPECT_EQ(fitted.error().rfind("PNG: ", 0), 0u) << fitted.error();
        }
    }
}

}  // namespace
}  // namespace dupliscope
