// A decode in a process whose memory control group cannot give it the memory is refused before
// it allocates, and the process lives on; under a limit that holds the picture it is read. Run
// for real: a forked child enters a group of the test's own with a limit, as a container, a
// sandbox or a desktop's per-application slice would place the program.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdio>
#include <vector>

#include "engine/imaging/decode_budget.hpp"
#include "engine/imaging/heif_decode.hpp"
#include "engine/imaging/image.hpp"
#include "engine/workers/worker_pool.hpp"
#include "image_fixtures.hpp"
#include "support/test_support.hpp"
#include "support/fresh_process.hpp"
#include "unit/imaging/grainy_jpeg.hpp"
#include "unit/imaging/memory_group.hpp"

namespace dupliscope {
namespace {

using namespace dupliscope::testing;

constexpr uint64_t MiB = uint64_t{1} << 20;

// In a forked child moved into a group limited to `limit` bytes: the fitted decode of `photo`,
// as "read W x H" or its failure text. Throws when the child does not end on its own.
std::string fitted_in_a_group(TestMemoryGroup& group, const std::filesystem::path& photo) {
    return in_fresh_process([&] {
        if (!group.enter()) return std::string("could not enter the group");
        auto image = photo.extension() == ".heic" ? heif_decode_rgb(photo, 160)
                                                  : decode_image_file_fit(photo, 160, 160);
        // The HEIC's worker entered the group with the child: it is ended before the child is.
        workers::outside_file_pool().shut_down();
        if (!image) return image.error();
        return "read " + std::to_string(image->width) + " x " + std::to_string(image->height);
    });
}

// 6000 x 4000 pixels: 144 MB of coefficients, more than a group of 128 MiB; a group of 1 GiB
// holds them beside what the rest of the program keeps. The WebP's canvas of the same size costs
// its decoder two RGBA canvases (192 MB) before a pixel of the picture is given back. A HEIC's
// worker job starts with 64 MiB of its own, which a group of 128 MiB cannot spare either.
TEST(DecodeInMemoryGroup, APictureTheGroupCannotHoldIsRefusedAndOneItHoldsIsRead) {
    TempDir dir;
    const auto jpeg = dir.write("progressive-444.jpg", grainy_progressive_jpeg(6000, 4000, TJSAMP_444, 90, 31));
    const auto webp = dir.write("one-pixel-animation.webp", animated_webp_of_one_pixel(6000, 4000));
    // Decoded in a worker process, which is in the group too; its job's memory is charged first.
    const auto heic = dir.path() / "photo.heic";
    write_heic(heic, pattern_image(1200, 800));
    struct Case {
        std::filesystem::path photo;
        uint64_t limit;
        std::string answer;
    };
    const std::string refused = imaging::kNeedsMoreMemoryText;
    const Case cases[] = {
        {jpeg, 128 * MiB, refused}, {jpeg, 1024 * MiB, "read 160 x 107"},
        {webp, 128 * MiB, refused}, {webp, 1024 * MiB, "read 160 x 107"},
        {heic, 128 * MiB, refused}, {heic, 1024 * MiB, "read 160 x 106"},
    };
    for (const Case& c : cases) {
        TestMemoryGroup group(c.limit);
        if (!group.made()) GTEST_SKIP() << "no memory control group of the test's own: " << group.why_not();
        std::string answer;
        try {
            answer = fitted_in_a_group(group, c.photo);
        } catch (const std::exception& e) {
            answer = e.what();
        }
        EXPECT_NE(answer.find(c.answer), std::string::npos)
            << c.photo.filename() << " in a group of " << c.limit / MiB << " MiB: " << answer;
    }
}

}  // namespace
}  // namespace dupliscope
