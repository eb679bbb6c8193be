// Pixel sizes depend only on each file's own bytes: broken JPEGs between good ones change nothing,
// and HEIC/HEIF sizes come from the container's boxes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/scanner/image_dimensions.hpp"
#include "scanner_fixtures.hpp"
#include "support/test_support.hpp"
#include "unit/imaging/image_fixtures.hpp"

namespace dupliscope {
namespace {

using Size = std::pair<uint32_t, uint32_t>;

TEST(HeaderIsolation, BrokenJpegsAmongGoodOnesLeaveTheGoodSizesIntact) {
    testing::TempDir dir;
    struct Entry {
        std::filesystem::path path;
        Size expected;
    };
    std::vector<Entry> entries;
    for (int i = 0; i < 20; ++i) {
        const int w = 40 + 7 * i, h = 30 + 3 * i;
        const std::string good = testing::encode_test_jpeg(w, h);
        // A header cut short, then a whole image: the decoder sees two frame headers.
        const std::string twice = good.substr(0, std::min<size_t>(good.size(), 180 + 5 * i)) + good;
        const auto broken = dir.path() / ("broken" + std::to_string(i) + ".jpg");
        testing::write_bytes(broken, i % 2 == 0 ? twice : good.substr(0, 20 + i));
        entries.push_back({broken, {0, 0}});
        const auto valid = dir.path() / ("valid" + std::to_string(i) + ".jpg");
        testing::write_bytes(valid, good);
        entries.push_back({valid, {static_cast<uint32_t>(w), static_cast<uint32_t>(h)}});
    }
    // All on this thread, broken and valid in turn.
    for (const auto& entry : entries)
        EXPECT_EQ(read_image_dimensions(entry.path), entry.expected) << entry.path;
}

TEST(HeaderIsolation, HeifSizesComeFromTheContainer) {
    testing::TempDir dir;
    const auto heic = dir.path() / "IMG_0001.HEIC";
    testing::write_heic(heic, testing::pattern_image(96, 64));
    EXPECT_EQ(read_image_dimensions(heic), (Size{96, 64}));
    const auto heif = dir.path() / "b.heif";
    testing::write_heic(heif, testing::pattern_image(40, 72));
    EXPECT_EQ(read_image_dimensions(heif), (Size{40, 72}));

    // Not a HEIF container, or not a regular file: no size, and no hang.
    testing::write_bytes(dir.path() / "fake.heic", testing::encode_test_jpeg(10, 10));
    EXPECT_EQ(read_image_dimensions(dir.path() / "fake.heic"), (Size{0, 0}));
    const auto fifo = dir.path() / "pipe.heic";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_image_dimensions(fifo), (Size{0, 0}));
    const auto fifo_png = dir.path() / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo_png.c_str(), 0600), 0);
    EXPECT_EQ(read_image_dimensions(fifo_png), (Size{0, 0}));
}

}  // namespace
}  // namespace dupliscope
