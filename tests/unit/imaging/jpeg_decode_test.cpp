// The JPEG decoder runs through libjpeg's own API (for its progress hook); TurboJPEG, the same
// library's other face, was the decoder before and stays the reference: same pixels at every
// DCT scale and scan layout. Its progress hook refuses files of more scans than any encoder writes.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <vector>

#include "engine/imaging/image.hpp"
#include "unit/imaging/image_fixtures.hpp"
#include "unit/imaging/jpeg_scan_fixtures.hpp"
#include "unit/thumbnails/hostile_shapes.hpp"

namespace dupliscope {
namespace {

using namespace dupliscope::testing;

// TurboJPEG's decode at the scale whose output is out_w x out_h, as RGB.
std::vector<uint8_t> turbo_decode(std::span<const uint8_t> jpeg, int out_w, int out_h) {
    tjhandle h = tjInitDecompress();
    std::vector<uint8_t> out(size_t(out_w) * out_h * 3);
    const int rc = tjDecompress2(h, jpeg.data(), jpeg.size(), out.data(), out_w, out_w * 3, out_h, TJPF_RGB,
                                 TJFLAG_STOPONWARNING);
    tjDestroy(h);
    if (rc != 0) out.clear();
    return out;
}

RgbImage noisy(uint32_t w, uint32_t h) {
    RgbImage img{w, h, std::vector<uint8_t>(size_t{w} * h * 3)};
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<uint8_t>((i * 7919) % 251 ^ (i / 97));
    return img;
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(JpegDecode, SamePixelsAsTurboJpegAtEveryScaleAndLayout) {
    const RgbImage image = noisy(333, 217);
    unsigned char* progressive = nullptr;
    unsigned long progressive_size = 0;
    tjhandle c = tjInitCompress();
    ASSERT_EQ(tjCompress2(c, image.pixels.data(), 333, 333 * 3, 217, TJPF_RGB, &progressive, &progressive_size,
                          TJSAMP_422, 85, TJFLAG_PROGRESSIVE),
              0);
    tjDestroy(c);
    const struct {
        const char* name;
        std::vector<uint8_t> jpeg;
    } files[] = {
        {"baseline 4:2:0", encode_jpeg(image, 90).value()},
        {"progressive 4:2:2", std::vector<uint8_t>(progressive, progressive + progressive_size)},
        {"one scan per component", bytes_of(libjpeg_rgb(image, true))},
        {"grey", bytes_of(libjpeg_encode(333, 217, 1, false, 80, [](uint32_t y, JSAMPLE* row) {
             for (uint32_t x = 0; x < 333; ++x) row[x] = static_cast<JSAMPLE>(x * y);
         }))},
    };
    tjFree(progressive);
    // Fit sizes that pick 1/1, 1/2, 3/8 and 1/8 of 333 x 217.
    const DecodeOptions scales[] = {{}, {160, 100}, {120, 80}, {40, 25}};
    for (const auto& file : files)
        for (const auto& options : scales) {
            SCOPED_TRACE(std::string(file.name) + " fit " + std::to_string(options.min_width));
            auto decoded = decode_image_bytes(file.jpeg, options);
            ASSERT_TRUE(decoded) << decoded.error();
            EXPECT_EQ(decoded->pixels, turbo_decode(file.jpeg, int(decoded->width), int(decoded->height)));
        }
}

TEST(JpegDecode, RefusesMoreScansThanAnyEncoderWrites) {
    // Arithmetic-coded progressive files of 64 x 64 whose scans carry no data: only the count differs.
    const struct {
        int scans;
        bool decodes;
    } cases[] = {{2, true}, {100, true}, {101, false}, {500, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scans);
        const auto jpeg = bytes_of(arithmetic_jpeg(64, c.scans));
        auto decoded = decode_image_bytes(jpeg);
        EXPECT_EQ(decoded.has_value(), c.decodes) << (decoded ? "" : decoded.error());
        if (!c.decodes && !decoded) {
            EXPECT_NE(decoded.error().find("too many scans"), std::string::npos);
        }
    }
}

// A stream holding far fewer bytes than any photo of its declared size needs (arithmetic coding
// lets 100 bytes declare 15800 x 15800) is refused at its header; the same picture with the bytes
// such a picture needs is decoded as before.
TEST(JpegDecode, RefusesAPictureFarLargerThanItsStreamCanHold) {
    const struct {
        uint32_t side;
        size_t padding;
        bool refused;
    } cases[] = {{15800, 0, true}, {4000, 0, true}, {4000, 16'000, false}, {64, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + " padded " + std::to_string(c.padding));
        const auto jpeg = bytes_of(arithmetic_jpeg(c.side, 1, c.padding));
        auto decoded = decode_image_bytes(jpeg, {160, 160});
        EXPECT_EQ(!decoded.has_value(), c.refused);
        if (!decoded) {
            EXPECT_NE(decoded.error().find("cannot be held in"), std::string::npos) << decoded.error();
        }
    }
}

}  // namespace
}  // namespace dupliscope
