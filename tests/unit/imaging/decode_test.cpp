#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/imaging/heif_decode.hpp"
#include "engine/imaging/image.hpp"
#include "engine/imaging/resize.hpp"
#include "support/test_support.hpp"
#include "unit/imaging/image_fixtures.hpp"
#include "unit/imaging/jpeg_scan_fixtures.hpp"

namespace dupliscope {
namespace {

using testing::TempDir;

double mean_channel_diff(const RgbImage& a, const RgbImage& b) {
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) sum += std::abs(int{a.pixels[i]} - int{b.pixels[i]});
    return a.pixels.empty() ? 0 : sum / static_cast<double>(a.pixels.size());
}

int max_channel_diff(const RgbImage& a, const RgbImage& b) {
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int{a.pixels[i]} - int{b.pixels[i]}));
    return worst;
}

// Every format written by its own library decodes to the pixels written, both by extension
// and by content, and its header gives the size without a decode.
TEST(Decode, EveryFormatRoundTrips) {
    TempDir dir;
    const RgbImage img = testing::pattern_image(23, 17);
    const RgbImage smooth = testing::make_image(23, 17, [](uint32_t x, uint32_t y) {
        return std::array<uint8_t, 3>{static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y * 12), 90};
    });
    std::vector<uint8_t> gif_indices(23 * 17);
    std::vector<GifColorType> gif_colors;
    RgbImage gif_img = img;
    for (int i = 0; i < 256; ++i)
        gif_colors.push_back({static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), static_cast<GifByteType>(i / 2)});
    for (size_t i = 0; i < gif_indices.size(); ++i) {
        gif_indices[i] = static_cast<GifPixelType>((i * 7) % 256);
        const auto& c = gif_colors[gif_indices[i]];
        gif_img.pixels[3 * i] = c.Red;
        gif_img.pixels[3 * i + 1] = c.Green;
        gif_img.pixels[3 * i + 2] = c.Blue;
    }
    testing::write_gif(dir / "a.gif", 23, 17, gif_colors, gif_indices);
    testing::write_tiff(dir / "a.tiff", 23, 17, 8, 3, false, img.pixels.data());
    struct Case {
        std::filesystem::path path;
        const RgbImage* expected;
        int tolerance;
    };
    const std::vector<Case> cases = {
        {dir.write("a.png", testing::png_rgb(img)), &img, 0},
        {dir.write("a.BMP", testing::bmp_bytes(img)), &img, 0},
        {dir.write("a.webp", testing::webp_lossless(img)), &img, 0},
        {dir / "a.tiff", &img, 0},
        {dir / "a.gif", &gif_img, 0},
        {dir.write("a.jpg", testing::jpeg_bytes(smooth, 100)), &smooth, -1},  // lossy: compared on average
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        auto by_ext = decode_image_file(c.path);
        ASSERT_TRUE(by_ext) << by_ext.error();
        EXPECT_EQ(by_ext->width, 23u);
        EXPECT_EQ(by_ext->height, 17u);
        if (c.tolerance >= 0)
            EXPECT_LE(max_channel_diff(*by_ext, *c.expected), c.tolerance);
        else
            EXPECT_LE(mean_channel_diff(*by_ext, *c.expected), 10.0);
        const std::string bytes = testing::read_file(c.path);
        auto by_content = decode_image_bytes(testing::span_of(bytes));
        ASSERT_TRUE(by_content) << by_content.error();
        EXPECT_EQ(by_content->pixels, by_ext->pixels);
        EXPECT_EQ(read_image_file_size(c.path), (ImageSize{23, 17}));
        EXPECT_EQ(read_image_size(testing::span_of(bytes)), (ImageSize{23, 17}));
    }
}

// The decoder is chosen by the extension alone; no extension, an unknown one, HEIC, or content
// of another format all fail, for the decode and for the size.
TEST(Decode, ExtensionDecidesTheDecoder) {
    TempDir dir;
    const std::string png = testing::png_rgb(testing::pattern_image(4, 4));
    for (const char* name : {"png-as.jpg", "png.heic", "noext", ".png", "a.png.txt"}) {
        SCOPED_TRACE(name);
        const auto path = dir.write(name, png);
        EXPECT_FALSE(decode_image_file(path));
        EXPECT_FALSE(read_image_file_size(path));
    }
    EXPECT_FALSE(decode_image_file(dir / "missing.png"));
    EXPECT_EQ(format_from_extension("X.JPEG"), ImageFormat::jpeg);
    EXPECT_EQ(format_from_extension("x.Tif"), ImageFormat::tiff);
}

// 16-bit, grey, palette, alpha and float images all arrive as 8-bit RGB.
TEST(Decode, DeepAndOddPixelTypesBecomeEightBitRgb) {
    TempDir dir;
    // 16-bit RGB PNG: 0xFFFF -> 255, 0x8080 -> 128, 0x0000 -> 0.
    const std::vector<uint8_t> rgb16 = {0xFF, 0xFF, 0x80, 0x80, 0x00, 0x00};
    // Grey + alpha: the alpha is dropped, not composited.
    const std::vector<uint8_t> grey_alpha = {200, 0};
    // A palette image.
    const std::vector<uint8_t> index = {1};
    struct Case {
        std::string name;
        std::string bytes;
        std::array<uint8_t, 3> expected;
    };
    const std::vector<Case> cases = {
        {"rgb16.png", testing::png_bytes(1, 1, PNG_COLOR_TYPE_RGB, 16, rgb16), {255, 128, 0}},
        {"ga.png", testing::png_bytes(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, grey_alpha), {200, 200, 200}},
        {"pal.png", testing::png_bytes(1, 1, PNG_COLOR_TYPE_PALETTE, 8, index, {{0, 0, 0}, {10, 20, 30}}), {10, 20, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = decode_image_file(dir.write(c.name, c.bytes));
        ASSERT_TRUE(img) << img.error();
        ASSERT_EQ(img->pixels.size(), 3u);
        EXPECT_EQ(img->pixels[0], c.expected[0]);
        EXPECT_EQ(img->pixels[1], c.expected[1]);
        EXPECT_EQ(img->pixels[2], c.expected[2]);
    }
    // Float grey TIFF: 0..1 maps to 0..255, out-of-range values clamp.
    const float grey[4] = {0.0f, 0.5f, 1.0f, 7.0f};
    testing::write_tiff(dir / "f.tif", 4, 1, 32, 1, true, grey);
    auto f = decode_image_file(dir / "f.tif");
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->pixels, (std::vector<uint8_t>{0, 0, 0, 128, 128, 128, 255, 255, 255, 255, 255, 255}));
    // 16-bit RGB TIFF.
    const uint16_t deep[3] = {0xFFFF, 0x8000, 0x0100};
    testing::write_tiff(dir / "d.tif", 1, 1, 16, 3, false, deep);
    auto d = decode_image_file(dir / "d.tif");
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->pixels, (std::vector<uint8_t>{255, 128, 1}));
}

// A truncated JPEG, or bytes that only start like one, fail instead of coming out grey.
TEST(Decode, DamagedJpegFails) {
    const std::string jpeg = testing::jpeg_bytes(testing::pattern_image(64, 48));
    ASSERT_TRUE(decode_image_bytes(testing::span_of(jpeg)));
    for (size_t cut : {jpeg.size() - 2, jpeg.size() / 2, size_t{200}}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(decode_image_bytes(testing::span_of(jpeg.substr(0, cut))));
    }
    // A start marker, a frame header copied from a real JPEG, and garbage for entropy data.
    std::string fake = jpeg.substr(0, jpeg.size() / 3) + std::string(500, '\x5a') + "\xFF\xD9";
    EXPECT_FALSE(decode_image_bytes(testing::span_of(fake)));
    EXPECT_FALSE(decode_image_bytes(testing::span_of(std::string("\xFF\xD8\xFF\xD9", 4))));
    // FF D8 not followed by FF is not recognised as JPEG at all.
    EXPECT_FALSE(decode_image_bytes(testing::span_of(std::string("\xFF\xD8\x00\xFF\xD9", 5))));
}

// A sequential JPEG with one scan per component holds the same coefficients as its interleaved
// twin, whole or at a reduced scale; so does the small greyscale-built one.
TEST(Decode, OneScanPerComponentJpegDecodesLikeItsInterleavedTwin) {
    const RgbImage img = testing::pattern_image(203, 150);
    const std::string interleaved = testing::libjpeg_rgb(img, false);
    const std::string separate = testing::libjpeg_rgb(img, true);
    ASSERT_NE(interleaved, separate);
    for (const DecodeOptions& options : {DecodeOptions{}, DecodeOptions{50, 40}}) {
        auto a = decode_image_bytes(testing::span_of(interleaved), options);
        auto b = decode_image_bytes(testing::span_of(separate), options);
        ASSERT_TRUE(a) << a.error();
        ASSERT_TRUE(b) << b.error();
        EXPECT_EQ(b->width, a->width);
        EXPECT_EQ(b->pixels, a->pixels);
    }
    auto grey = decode_image_bytes(testing::span_of(testing::grey_one_scan_per_component_jpeg(40)));
    ASSERT_TRUE(grey) << grey.error();
    EXPECT_EQ(grey->width, 40u);
    EXPECT_LE(max_channel_diff(*grey, testing::solid_image(40, 40, 128, 128, 128)), 1);
}

// Images declaring more than 250 megapixels fail before any pixel memory is taken.
TEST(Decode, DeclaredSizeIsBounded) {
    // A JPEG whose frame header is patched to 20000 x 20000.
    std::string jpeg = testing::jpeg_bytes(testing::pattern_image(16, 16));
    for (size_t p = 2; p + 9 < jpeg.size(); ++p)
        if (static_cast<uint8_t>(jpeg[p]) == 0xFF && static_cast<uint8_t>(jpeg[p + 1]) == 0xC0) {
            jpeg[p + 5] = jpeg[p + 7] = static_cast<char>(20000 >> 8);
            jpeg[p + 6] = jpeg[p + 8] = static_cast<char>(20000 & 0xFF);
            break;
        }
    auto j = decode_image_bytes(testing::span_of(jpeg));
    ASSERT_FALSE(j);
    EXPECT_NE(j.error().find("too large"), std::string::npos) << j.error();
    EXPECT_EQ(read_image_size(testing::span_of(jpeg)), (ImageSize{20000, 20000}));

    // A PNG header of 16000 x 16000 (256 megapixels, just over the bound) with a token IDAT.
    std::string png = testing::png_rgb(testing::pattern_image(1, 1));
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put32(16, 16000);
    put32(20, 16000);
    // IHDR's CRC covers type and data.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 12; i < 29; ++i) {
        crc ^= static_cast<uint8_t>(png[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put32(29, ~crc);
    auto p = decode_image_bytes(testing::span_of(png));
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().find("too large"), std::string::npos) << p.error();
}

// Two headers found by fuzzing: a GIF whose screen has a zero side takes that side from its frame
// in the size reader as in the decoder, and a BMP header with no pixel rows behind it fails
// instead of decoding (and allocating) a black picture of the declared size.
TEST(Decode, SizeReaderAndDecoderAgreeOnOddHeaders) {
    const std::string gif("GIF87a\x01\x00\x00\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                          "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                          35);
    const auto decoded = decode_image_bytes(testing::span_of(gif));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(read_image_size(testing::span_of(gif)), (ImageSize{decoded->width, decoded->height}));

    // BITMAPINFOHEADER: 1000 x 1000, 24 bits, uncompressed, pixel data at 54, and nothing after it.
    std::string bmp(54, '\0');
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i));
    };
    bmp[0] = 'B', bmp[1] = 'M';
    put(2, 54, 4), put(10, 54, 4), put(14, 40, 4), put(18, 1000, 4), put(22, 1000, 4), put(26, 1, 2), put(28, 24, 2);
    const auto truncated = decode_image_bytes(testing::span_of(bmp));
    ASSERT_FALSE(truncated);
    EXPECT_NE(truncated.error().find("pixel rows"), std::string::npos) << truncated.error();
    // The same header with its rows present decodes.
    bmp += std::string(size_t{3000} * 1000, '\x40');
    const auto whole = decode_image_bytes(testing::span_of(bmp));
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->width, 1000u);
}

// With a box to cover, a JPEG decodes at the smallest DCT scale that still covers it, and the
// fit comes out at the size computed from the image's own dimensions.
TEST(Decode, ReducedScaleJpegKeepsTheFitSize) {
    TempDir dir;
    const auto path = dir.write("big.jpg", testing::jpeg_bytes(testing::pattern_image(1001, 751)));
    const DecodeOptions cover{160, 160};
    auto small = decode_image_file(path, cover);
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(small->width, 251u);  // 1/4 scale, rounded up
    EXPECT_EQ(small->height, 188u);
    auto full_fit = decode_image_file_fit(path, 160, 160);
    auto scaled_fit = decode_image_file_fit(path, 160, 160, cover);
    ASSERT_TRUE(full_fit && scaled_fit);
    EXPECT_EQ(full_fit->width, 160u);
    EXPECT_EQ(full_fit->height, 120u);
    EXPECT_EQ(scaled_fit->width, 160u);
    EXPECT_EQ(scaled_fit->height, 120u);
    EXPECT_LE(max_channel_diff(*full_fit, *scaled_fit), 24);
    // The fit of a decoded image equals the one-step fit.
    auto full = decode_image_file(path);
    ASSERT_TRUE(full);
    EXPECT_EQ(resize_area_fit(*full, 160, 160).pixels, full_fit->pixels);
}

TEST(Encode, BaselineJpegRoundTrip) {
    const RgbImage img = testing::pattern_image(40, 30);
    auto jpeg = encode_jpeg(img);
    ASSERT_TRUE(jpeg) << jpeg.error();
    // Baseline: a SOF0 frame marker, and no progressive SOF2.
    const std::string s = testing::bytes_of(*jpeg);
    EXPECT_NE(s.find("\xFF\xC0"), std::string::npos);
    EXPECT_EQ(s.find("\xFF\xC2"), std::string::npos);
    auto back = decode_image_bytes(*jpeg);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 40u);
    EXPECT_EQ(back->height, 30u);
    EXPECT_FALSE(encode_jpeg(RgbImage{}));
}

TEST(Heif, DecodesAndScalesToTheLongSide) {
    TempDir dir;
    const auto path = dir / "a.heic";
    testing::write_heic(path, testing::solid_image(64, 48, 200, 40, 90));
    auto full = decode_heif_file(path);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->width, 64u);
    EXPECT_EQ(full->height, 48u);
    EXPECT_NEAR(full->pixels[3 * 100], 200, 8);
    EXPECT_NEAR(full->pixels[3 * 100 + 1], 40, 8);
    EXPECT_NEAR(full->pixels[3 * 100 + 2], 90, 8);
    auto scaled = heif_decode_rgb(path, 160);
    ASSERT_TRUE(scaled) << scaled.error();
    EXPECT_EQ(scaled->width, 160u);  // enlarged: the longer side is exactly N
    EXPECT_EQ(scaled->height, 120u);
    auto bad = heif_decode_rgb(dir.write("b.heic", "not a heif file"), 160);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("HEIF open: ", 0), 0u) << bad.error();
    // The extension-chosen decoders have nothing for HEIC.
    EXPECT_FALSE(decode_image_file(path));
}

TEST(Heif, LongSideSize) {
    struct Case {
        uint32_t w, h, n, ew, eh;
    };
    for (const auto& c : std::vector<Case>{{4000, 3000, 160, 160, 120},
                                           {100, 50, 160, 160, 80},
                                           {3024, 4032, 160, 120, 160},
                                           {5000, 10, 160, 160, 1},
                                           {7, 7, 300, 300, 300}}) {
        EXPECT_EQ(heif_long_side_size(c.w, c.h, c.n), (ImageSize{c.ew, c.eh})) << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace dupliscope
