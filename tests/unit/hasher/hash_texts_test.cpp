#include <gtest/gtest.h>

#include "engine/hasher/distances.hpp"
#include "engine/hasher/exact_confirmation.hpp"
#include "engine/hasher/file_kinds.hpp"
#include "engine/hasher/perceptual_hash.hpp"
#include "engine/hasher/quick_hash.hpp"
#include "support/test_support.hpp"
#include "unit/imaging/image_fixtures.hpp"

namespace dupliscope {
namespace {

using testing::TempDir;

constexpr const char* kMd5Empty = "d41d8cd98f00b204e9800998ecf8427e";

TEST(QuickHash, SizeAndDigestOfTheFirstKiB) {
    TempDir dir;
    EXPECT_EQ(quick_file_hash(dir.write("abc", "abc")), "3-900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(quick_file_hash(dir.write("empty", "")), std::string("0-") + kMd5Empty);
    // Files of 5,000 bytes that differ only after byte 1024 share the quick hash; the full-content
    // digest tells them apart.
    const std::string head(1024, 'h');
    const auto a = dir.write("a", head + std::string(3976, 'x'));
    const auto b = dir.write("b", head + std::string(3975, 'x') + "y");
    auto qa = quick_file_hash(a);
    ASSERT_TRUE(qa);
    EXPECT_EQ(qa->substr(0, 5), "5000-");
    EXPECT_EQ(qa, quick_file_hash(b));
    EXPECT_NE(full_content_md5(a), full_content_md5(b));
    EXPECT_EQ(full_content_md5(dir / "abc"), "900150983cd24fb0d6963f7d28e17f72");
}

// Unreadable content is a failure, never the digest of no bytes.
TEST(QuickHash, FailuresAreNotHashedAsEmpty) {
    TempDir dir;
    EXPECT_FALSE(quick_file_hash(dir / "missing"));
    std::filesystem::create_directory(dir / "folder.jpg");  // opens, but every read fails
    auto folder = quick_file_hash(dir / "folder.jpg");
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().find("os error"), std::string::npos);
    EXPECT_FALSE(full_content_md5(dir / "folder.jpg"));
}

TEST(Distances, AverageHashTexts) {
    const std::string h = "8000000000000001";
    struct Case {
        std::string a, b;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {h, h, 0},
        {"ffffffffffffffff", "0000000000000000", 64},
        {"", "0000000000000000", 256},
        {"0000000000000000", "", 256},
        {"zz", "0000000000000000", 0},                      // unparsable reads as 0
        {"+", "0000000000000000", 0},                       // a lone sign
        {"10000000000000000", "0000000000000000", 0},       // over 64 bits
        {"0000000000000000000000ff", "+FF", 0},             // leading zeros, sign and case
        {"00000000000000ff", "0000000000000000", 8},
        {"-1", "0000000000000000", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ahash_distance(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(Distances, QuarterTurns) {
    // The top-left pixel (bit 63) turns to the top-right (row 0, column 7: bit 56), then to the
    // bottom-right (bit 0), the bottom-left (bit 7) and home.
    EXPECT_EQ(rotate_ahash_90(uint64_t{1} << 63), uint64_t{1} << 56);
    EXPECT_EQ(rotate_ahash_90(uint64_t{1} << 56), uint64_t{1});
    EXPECT_EQ(rotate_ahash_90(uint64_t{1}), uint64_t{1} << 7);
    const uint64_t x = 0x0123456789abcdefull;
    EXPECT_EQ(rotate_ahash_90(rotate_ahash_90(rotate_ahash_90(rotate_ahash_90(x)))), x);
    // A hash and any of its turns are at distance 0.
    auto hex = [](uint64_t v) {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
        return std::string(text);
    };
    uint64_t turned = x;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ahash_distance(hex(x), hex(turned)), 0u);
        turned = rotate_ahash_90(turned);
    }
}

TEST(Distances, HistogramTexts) {
    const std::string zeros(128, '0');
    std::string a = zeros, b = zeros;
    a.replace(0, 2, "64");  // 100
    b.replace(0, 2, "5f");  // 95
    EXPECT_FLOAT_EQ(histogram_distance(a, b), 5.0f / 195.0f);
    EXPECT_EQ(histogram_distance(a, a), 0.0f);
    EXPECT_EQ(histogram_distance(zeros, zeros), 1.0f);  // zero denominator
    EXPECT_EQ(histogram_distance(a, ""), 1.0f);
    EXPECT_EQ(histogram_distance(a, a.substr(1)), 1.0f);
    // A pair that does not parse counts 0; "+f" parses.
    std::string c = a;
    c.replace(2, 2, "zz");
    EXPECT_EQ(histogram_distance(a, c), 0.0f);
    std::string d = zeros;
    d.replace(0, 2, "+f");
    EXPECT_EQ(parse_histogram(d)->at(0), 15);
}

TEST(FileKinds, HeicAndRawNames) {
    for (const char* yes : {"IMG.HEIC", "a.Heifs", "/x/y.heif", "b.heics"}) EXPECT_TRUE(is_heic_file(yes)) << yes;
    for (const char* no : {".heic", "a.heic.jpg", "heic", "a.hei"}) EXPECT_FALSE(is_heic_file(no)) << no;
    for (const char* yes : {"a.NEF", "b.cr3", "c.Rw2", "d.raw"}) EXPECT_TRUE(is_raw_camera_file(yes)) << yes;
    for (const char* no : {"a.jpg", "b.tiff", ".nef", "c.nef.png", "d.rawx"}) EXPECT_FALSE(is_raw_camera_file(no)) << no;
}

TEST(Fingerprint, AverageHashAndHistogramOfTinyAndLargeImages) {
    const RgbImage one = testing::solid_image(1, 1, 10, 200, 100);
    EXPECT_EQ(average_hash(one), "ffffffffffffffff");
    // (10, 200, 100) falls in bin 16*0 + 4*3 + 1 = 13.
    std::string expected(128, '0');
    expected.replace(26, 2, "ff");
    EXPECT_EQ(color_histogram(one), expected);
    // 1001 x 1001 of one colour: every fourth pixel, 251 x 251 = 63,001 visited, divided by
    // ceil(1,002,001 / 16) = 62,626, clamped to ff.
    EXPECT_EQ(color_histogram(testing::solid_image(1001, 1001, 10, 200, 100)), expected);
    // Two colours half and half: 127.5 truncates to 7f.
    const RgbImage halves = testing::make_image(2, 1, [](uint32_t x, uint32_t) {
        return x == 0 ? std::array<uint8_t, 3>{0, 0, 0} : std::array<uint8_t, 3>{255, 255, 255};
    });
    std::string two(128, '0');
    two.replace(0, 2, "7f");
    two.replace(126, 2, "7f");
    EXPECT_EQ(color_histogram(halves), two);
    EXPECT_EQ(average_hash(RgbImage{}), "");
    EXPECT_EQ(color_histogram(RgbImage{}), "");
    // Left half dark, right half light: the right four columns of every row are set.
    const RgbImage split = testing::make_image(64, 64, [](uint32_t x, uint32_t) {
        const uint8_t v = x < 32 ? 20 : 230;
        return std::array<uint8_t, 3>{v, v, v};
    });
    EXPECT_EQ(average_hash(split), "0f0f0f0f0f0f0f0f");
}

TEST(ExactConfirmation, KeysFollowContent) {
    TempDir dir;
    const std::string head(1024, 'h');
    const auto a1 = dir.write("a1", head + "AAAA");
    const auto a2 = dir.write("a2", head + "AAAA");
    const auto b = dir.write("b", head + "BBBB");
    const auto c1 = dir.write("c1", "same");
    const auto c2 = dir.write("c2", "same");
    const std::string q = *quick_file_hash(a1);
    const std::string qc = *quick_file_hash(c1);
    std::vector<KeyedFile> files = {{a1.string(), q}, {a2.string(), q}, {b.string(), q},
                                    {c1.string(), qc}, {c2.string(), qc}};
    auto changes = confirm_exact_duplicates(files);
    std::sort(changes.begin(), changes.end());
    const std::string ma = *full_content_md5(a1), mb = *full_content_md5(b);
    ASSERT_EQ(changes.size(), 3u);  // the true copies c1, c2 keep the quick hash
    EXPECT_EQ(changes[0], (std::pair<std::string, std::string>{a1.string(), q + "-" + ma}));
    EXPECT_EQ(changes[1], (std::pair<std::string, std::string>{a2.string(), q + "-" + ma}));
    EXPECT_EQ(changes[2], (std::pair<std::string, std::string>{b.string(), q + "-" + mb}));
    EXPECT_EQ(quick_hash_part(q + "-" + ma), q);
    EXPECT_EQ(quick_hash_part(q), q);

    // Once the odd one is gone, the remaining copies go back to the plain quick hash; a new
    // file with the plain key joins the comparison too.
    const auto a3 = dir.write("a3", head + "AAAA");
    changes = confirm_exact_duplicates({{a1.string(), q + "-" + ma}, {a2.string(), q + "-" + ma}, {a3.string(), q}});
    std::sort(changes.begin(), changes.end());
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], (std::pair<std::string, std::string>{a1.string(), q}));
    EXPECT_EQ(changes[1], (std::pair<std::string, std::string>{a2.string(), q}));
}

}  // namespace
}  // namespace dupliscope
