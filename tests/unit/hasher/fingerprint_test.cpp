#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <bit>

#include "engine/hasher/distances.hpp"
#include "engine/hasher/fingerprint_route.hpp"
#include "engine/hasher/perceptual_hash.hpp"
#include "engine/imaging/heif_decode.hpp"
#include "engine/imaging/resize.hpp"
#include "support/test_support.hpp"
#include "unit/imaging/image_fixtures.hpp"

namespace dupliscope {
namespace {

using testing::TempDir;

PerceptualHash hashes_of(const RgbImage& image) { return {average_hash(image), color_histogram(image)}; }

PerceptualHash hashes_of_jpeg(const std::string& jpeg) {
    auto image = decode_image_bytes(testing::span_of(jpeg));
    EXPECT_TRUE(image) << image.error();
    return hashes_of(*image);
}

// What a full-scale decode fitted into 160 x 160 gives.
PerceptualHash whole_image_hashes(const std::filesystem::path& path) {
    auto image = decode_image_file(path);
    EXPECT_TRUE(image) << image.error();
    return hashes_of(resize_area_fit(*image, 160, 160));
}

const FingerprintOptions kFullScale{0};

RgbImage red_yellow(uint32_t w, uint32_t h) {
    return testing::make_image(w, h, [w](uint32_t x, uint32_t) {
        return std::array<uint8_t, 3>{230, static_cast<uint8_t>(x < w / 2 ? 20 : 220), 10};
    });
}

RgbImage blue(uint32_t w, uint32_t h) {
    return testing::make_image(w, h, [h](uint32_t, uint32_t y) {
        return std::array<uint8_t, 3>{10, static_cast<uint8_t>(y < h / 2 ? 30 : 90), 220};
    });
}

RgbImage green(uint32_t w, uint32_t h) {
    return testing::make_image(w, h, [w](uint32_t x, uint32_t y) {
        return std::array<uint8_t, 3>{static_cast<uint8_t>((x + y) % 64), 200, static_cast<uint8_t>(x * 100 / w)};
    });
}

// A red-and-yellow camera JPEG carrying a blue Exif thumbnail, written with Exiv2.
std::filesystem::path camera_jpeg(const TempDir& dir, const std::string& name, const std::string& thumb_jpeg) {
    const auto path = dir.write(name, testing::jpeg_bytes(red_yellow(400, 300)));
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    Exiv2::ExifData exif = image->exifData();
    exif["Exif.Image.Make"] = "Test";
    Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumb_jpeg.data()),
                                            static_cast<long>(thumb_jpeg.size()));
    image->setExifData(exif);
    image->writeMetadata();
    return path;
}

TEST(Fingerprint, CameraJpegIsHashedFromItsThumbnail) {
    TempDir dir;
    const std::string thumb = testing::jpeg_bytes(blue(160, 120));
    const auto path = camera_jpeg(dir, "cam.jpg", thumb);
    auto fp = compute_perceptual_hash(path);
    ASSERT_TRUE(fp) << fp.error();
    EXPECT_EQ(*fp, hashes_of_jpeg(thumb));  // the thumbnail as decoded, not fitted
    EXPECT_NE(*fp, whole_image_hashes(path));
}

TEST(Fingerprint, PlainJpegIsDecodedWholeAndFitted) {
    TempDir dir;
    const auto path = dir.write("plain.jpg", testing::jpeg_bytes(red_yellow(400, 300)));
    auto full = compute_perceptual_hash(path, kFullScale);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(*full, whole_image_hashes(path));
    EXPECT_EQ(full->ahash_hex.size(), 16u);
    EXPECT_EQ(full->histogram.size(), 128u);
    // The reduced-scale decode moves the fingerprint only slightly.
    auto reduced = compute_perceptual_hash(path);
    ASSERT_TRUE(reduced);
    EXPECT_LE(ahash_distance(full->ahash_hex, reduced->ahash_hex), 2u);
    EXPECT_LE(histogram_distance(full->histogram, reduced->histogram), 0.01f);
}

// RAW files are searched in a 512 KiB head, the first JPEG start tried last, and never decoded whole.
TEST(Fingerprint, RawFilesUseTheirEmbeddedJpegs) {
    TempDir dir;
    const std::string a = testing::jpeg_bytes(blue(64, 48));
    const std::string b = testing::jpeg_bytes(green(80, 60));
    const std::string junk(3000, '\x11');
    struct Case {
        std::string name;
        std::string bytes;
        PerceptualHash expected;
    };
    const std::vector<Case> cases = {
        {"only-first.nef", junk + a + junk, hashes_of_jpeg(a)},
        {"second-wins.CR2", junk + a + junk + b + junk, hashes_of_jpeg(b)},
        {"broken-second.arw", junk + a + "\xFF\xD8\xFF\xE0" + junk + "\xFF\xD9", hashes_of_jpeg(a)},
        {"too-deep.dng", std::string(600 * 1024, '\x11') + a, {}},
        {"nothing.raf", junk, {}},
        // A RAW extension is never decoded whole, even when the content is a plain image.
        {"png-inside.orf", testing::png_rgb(blue(16, 16)), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fp = compute_perceptual_hash(dir.write(c.name, c.bytes));
        ASSERT_TRUE(fp) << fp.error();
        EXPECT_EQ(*fp, c.expected);
    }
}

// Stray FF D8 ... FF D9 bytes inside other data must not decode to anything: the PNG is
// fingerprinted from its own pixels.
TEST(Fingerprint, StrayJpegMarkersInAPngAreIgnored) {
    TempDir dir;
    const std::string jpeg = testing::jpeg_bytes(green(64, 64));
    const std::string stray = jpeg.substr(0, 400) + "\xFF\xD9";  // a real header, then cut off
    const std::string png = testing::png_with_chunk(testing::png_rgb(red_yellow(90, 60)), "prVt", stray + stray + stray);
    const auto path = dir.write("stray.png", png);
    ASSERT_TRUE(decode_image_file(path));
    auto fp = compute_perceptual_hash(path);
    ASSERT_TRUE(fp) << fp.error();
    EXPECT_EQ(*fp, whole_image_hashes(path));
}

TEST(Fingerprint, HeicIsDecodedAtTheFingerprintSize) {
    TempDir dir;
    const auto path = dir / "photo.HEIC";
    testing::write_heic(path, green(64, 48));
    auto scaled = heif_decode_rgb(path, 160);
    ASSERT_TRUE(scaled) << scaled.error();
    EXPECT_EQ(scaled->width, 160u);
    EXPECT_EQ(scaled->height, 120u);
    auto fp = compute_perceptual_hash(path);
    ASSERT_TRUE(fp) << fp.error();
    EXPECT_EQ(*fp, hashes_of(resize_area_fit(*scaled, 160, 160)));
    EXPECT_FALSE(fp->ahash_hex.empty());
}

// The file's name chooses how it is decoded: the same JPEG bytes are decoded whole and fitted as
// .jpg or .JPEG, searched for embedded JPEGs from the first start on as a RAW file (so the picture
// itself is taken as decoded), and refused by the decoders that other names choose.
TEST(Fingerprint, TheNameChoosesTheDecode) {
    TempDir dir;
    const std::string jpeg = testing::jpeg_bytes(red_yellow(200, 100));
    const auto reference = dir.write("reference.jpg", jpeg);
    const PerceptualHash whole = whole_image_hashes(reference);
    const struct {
        const char* name;
        FingerprintRoute route;
        PerceptualHash expected;
    } cases[] = {
        {"photo.jpg", FingerprintRoute::jpeg, whole},
        {"photo copy.JPEG", FingerprintRoute::jpeg, whole},
        {"photo.nef", FingerprintRoute::raw_preview, hashes_of_jpeg(jpeg)},
        {"photo.png", FingerprintRoute::png, {}},
        {"photo.gif", FingerprintRoute::gif, {}},
        {"photo.heic", FingerprintRoute::heif, {}},
        {"photo.dat", FingerprintRoute::preview_only, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.write(c.name, jpeg);
        EXPECT_EQ(fingerprint_route(path), c.route);
        auto fp = compute_perceptual_hash(path, kFullScale);
        ASSERT_TRUE(fp) << fp.error();
        EXPECT_EQ(*fp, c.expected);
    }
}

TEST(Fingerprint, UndecodableFilesGiveEmptyTexts) {
    TempDir dir;
    const std::string jpeg = testing::jpeg_bytes(red_yellow(200, 100));
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"truncated.jpg", jpeg.substr(0, jpeg.size() / 2)},
             {"junk.heic", "not an image"},
             {"empty.png", ""},
             {"png-named.gif", testing::png_rgb(blue(8, 8))}}) {
        SCOPED_TRACE(name);
        auto fp = compute_perceptual_hash(dir.write(name, bytes));
        ASSERT_TRUE(fp) << fp.error();
        EXPECT_EQ(*fp, PerceptualHash{});
    }
    EXPECT_FALSE(compute_perceptual_hash(dir / "missing.jpg"));
}

}  // namespace
}  // namespace dupliscope
