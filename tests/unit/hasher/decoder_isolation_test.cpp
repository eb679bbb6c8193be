// A fingerprint depends only on the file's bytes: a failed decode of one file, on the same
// thread, never changes the fingerprint of the next, and neither do order or parallelism.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "engine/core/parallel.hpp"
#include "engine/hasher/perceptual_hash.hpp"
#include "support/test_support.hpp"
#include "unit/heic/heif_fixture.hpp"
#include "support/fresh_process.hpp"
#include "unit/imaging/image_fixtures.hpp"

namespace dupliscope {
namespace {

using namespace dupliscope::testing;

ByteVec to_vec(const std::string& s) {
    return ByteVec(s.begin(), s.end());
}

void write_bytes(const std::filesystem::path& path, const ByteVec& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A compact camera's JPEG: an Exif block whose IFD1 names a good thumbnail, but which before it
// carries the first bytes of a larger preview that the block cuts off, twice (two JPEG starts,
// no end marker of their own; the first cut inside its tables), padded so the block is about
// 64 KB.
ByteVec camera_jpeg_with_cut_preview(const ByteVec& main, const ByteVec& thumbnail) {
    const ByteVec preview = to_vec(jpeg_bytes(pattern_image(1024, 768), 80));
    ByteVec tail(preview.begin(), preview.begin() + 200);
    tail.insert(tail.end(), preview.begin(), preview.begin() + 1500);
    tail.resize(60'000, 0x00);
    const uint32_t thumbnail_at = static_cast<uint32_t>(8 + (2 + 12 + 4) + (2 + 3 * 12 + 4) + tail.size());
    tail.insert(tail.end(), thumbnail.begin(), thumbnail.end());
    const ByteVec tiff = tiff_block({{{0x0112, 3, 1, 1}},
                                     {{0x0103, 3, 1, 6},
                                      {0x0201, 4, 1, thumbnail_at},
                                      {0x0202, 4, 1, static_cast<uint32_t>(thumbnail.size())}}},
                                    tail);
    ByteVec app1;
    put_text(app1, std::string_view("Exif\0\0", 6));
    put_bytes(app1, tiff);
    ByteVec out{0xFF, 0xD8, 0xFF, 0xE1};
    put_be(out, app1.size() + 2, 2);
    put_bytes(out, app1);
    out.insert(out.end(), main.begin() + 2, main.end());
    return out;
}

std::string text_of(const std::expected<PerceptualHash, std::string>& hash) {
    if (!hash) return "error: " + hash.error();
    return hash->ahash_hex + "/" + hash->histogram;
}

std::string fingerprint_text(const std::filesystem::path& path) {
    return text_of(compute_perceptual_hash(path));
}

class DecoderIsolation : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(DecoderIsolation, ABrokenEmbeddedPreviewSparesTheThumbnailAndEveryLaterFile) {
    const ByteVec thumbnail = to_vec(jpeg_bytes(pattern_image(160, 120), 85));
    const auto camera = dir.path() / "camera.jpg";
    write_bytes(camera,
                camera_jpeg_with_cut_preview(to_vec(jpeg_bytes(pattern_image(2560, 1920), 85)), thumbnail));
    const auto good = dir.path() / "good.jpg";
    write_bytes(good, to_vec(jpeg_bytes(solid_image(640, 480, 30, 200, 90), 90)));

    // The camera JPEG is fingerprinted from its good thumbnail, past the cut-off preview.
    auto thumb_image = decode_image_bytes(thumbnail);
    ASSERT_TRUE(thumb_image) << thumb_image.error();
    const std::string from_thumbnail = average_hash(*thumb_image) + "/" + color_histogram(*thumb_image);

    const std::string good_reference = in_fresh_process([&] { return fingerprint_text(good); });
    ASSERT_EQ(good_reference.find("error"), std::string::npos);
    ASSERT_NE(good_reference, "/");

    // All on this one thread, the broken candidates first.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(fingerprint_text(camera), from_thumbnail) << "round " << round;
        EXPECT_EQ(fingerprint_text(good), good_reference) << "round " << round;
    }
    EXPECT_EQ(in_fresh_process([&] { return fingerprint_text(camera); }), from_thumbnail);
}

// One of each kind, good and broken, so failures of every decoder sit between the good files.
std::vector<std::filesystem::path> mixed_folder(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> paths;
    auto add = [&](const std::string& name, const ByteVec& bytes) {
        paths.push_back(dir / name);
        write_bytes(paths.back(), bytes);
    };
    const ByteVec thumbnail = to_vec(jpeg_bytes(pattern_image(160, 120)));
    const ByteVec big = to_vec(jpeg_bytes(pattern_image(1200, 900), 80));
    add("camera.jpg", camera_jpeg_with_cut_preview(big, thumbnail));
    for (uint32_t i = 0; i < 6; ++i) {
        add("plain" + std::to_string(i) + ".jpg",
            to_vec(jpeg_bytes(solid_image(200 + 40 * i, 150, 40 * i, 90, 200), 85)));
        ByteVec cut = to_vec(jpeg_bytes(pattern_image(300 + i, 200)));
        cut.resize(cut.size() / (2 + i));
        add("cut" + std::to_string(i) + ".jpg", cut);
        ByteVec header_only(big.begin(), big.begin() + 40 + 30 * i);
        add("header" + std::to_string(i) + ".jpg", header_only);
    }
    const std::string png = png_rgb(pattern_image(320, 240));
    add("a.png", to_vec(png));
    add("cut.png", ByteVec(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)));
    add("a.webp", to_vec(webp_lossless(pattern_image(90, 60))));
    add("a.bmp", to_vec(bmp_bytes(pattern_image(50, 70))));
    add("not-a.gif", to_vec(png));
    const RgbImage tiff_pixels = pattern_image(64, 48);
    write_tiff(dir / "a.tif", 64, 48, 8, 3, false, tiff_pixels.pixels.data());
    paths.push_back(dir / "a.tif");
    std::vector<GifPixelType> indices(40 * 30);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<GifPixelType>(i / 7 % 2);
    write_gif(dir / "a.gif", 40, 30, {{255, 0, 0}, {0, 0, 255}}, indices);
    paths.push_back(dir / "a.gif");
    return paths;
}

TEST_F(DecoderIsolation, FingerprintsAreTheSameInAnyOrderAndInParallel) {
    const auto paths = mixed_folder(dir.path());
    std::vector<std::string> sequential;
    for (const auto& p : paths) sequential.push_back(fingerprint_text(p));

    // Every good file has a fingerprint; nothing here fails to open.
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string name = paths[i].filename().string();
        EXPECT_EQ(sequential[i].find("error"), std::string::npos) << name;
        const bool broken = name.starts_with("cut") || name.starts_with("header") || name.starts_with("not-");
        EXPECT_EQ(sequential[i] == "/", broken) << name << ": " << sequential[i];
    }

    std::vector<std::string> reversed(paths.size());
    for (size_t i = paths.size(); i-- > 0;) reversed[i] = fingerprint_text(paths[i]);
    EXPECT_EQ(reversed, sequential);

    // Many times over in parallel, in chunks of one, so every worker meets broken files.
    std::vector<std::filesystem::path> repeated;
    for (int round = 0; round < 8; ++round) repeated.insert(repeated.end(), paths.begin(), paths.end());
    const auto parallel =
        parallel_map(repeated, 1, [](const std::filesystem::path& p) { return fingerprint_text(p); });
    for (size_t i = 0; i < repeated.size(); ++i)
        EXPECT_EQ(parallel[i], sequential[i % paths.size()]) << repeated[i];

    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(in_fresh_process([&] { return fingerprint_text(paths[i]); }), sequential[i]) << paths[i];
}

}  // namespace
}  // namespace dupliscope
