// The share of a file's work that its embedded copies get: bounded by the picture the file itself
// declares, taken from nothing the file's own decode may use, and left behind when it ends.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/core/file_work_limit.hpp"

namespace dupliscope {
namespace {

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

constexpr auto kBase = 200ms;

milliseconds left() { return duration_cast<milliseconds>(file_work_left()); }

// Spins on this thread's CPU until the allowance stops it (or far past it, for a failure).
bool spin_until_stopped() {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up)
        if (stop_file_work()) return true;
    return false;
}

TEST(EmbeddedCopiesScope, CopiesClaimNoMoreThanTheFilesOwnPicture) {
    const struct {
        const char* name;
        uint64_t own_pixels;
        uint32_t copy_side;  // a square copy declares this
        milliseconds most, least;
    } cases[] = {
        // 121 megapixels would grant 36 s more: a 64 x 64 file grants its copies about the base.
        {"copy larger than a small file", 64 * 64, 11000, kBase + 5ms, kBase - 50ms},
        {"copy larger than a 12 MP file", 12'000'000, 11000, kBase + 3600ms, kBase + 3500ms},
        // A small copy of a large file is allowed what its own size needs, not the file's.
        {"copy smaller than the file", 12'000'000, 1000, kBase + 300ms, kBase + 250ms},
        // Nothing known of the file: the copies get the base.
        {"file's size unknown", 0, 11000, kBase + 5ms, kBase - 50ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileWorkScope file(FileWorkScope::Cancel::ignored, FileWorkAllowance{kBase, true});
        EmbeddedCopiesScope copies(c.own_pixels);
        declare_file_picture(c.copy_side, c.copy_side);
        EXPECT_LE(left(), c.most);
        EXPECT_GE(left(), c.least);
    }
}

TEST(EmbeddedCopiesScope, TheFilesOwnDecodeKeepsWhatItHadWhenTheCopiesUsedTheirShare) {
    FileWorkScope file(FileWorkScope::Cancel::ignored, FileWorkAllowance{kBase, true});
    declare_file_picture(1000, 1000);  // the file's header: 300 ms more
    const milliseconds before = left();
    {
        EmbeddedCopiesScope copies(1'000'000);
        declare_file_picture(11000, 11000);
        // A copy inside the copies' scope shares it: its own scope changes nothing.
        EmbeddedCopiesScope nested(250'000'000);
        declare_file_picture(11000, 11000);
        EXPECT_LE(left(), kBase + 300ms + 5ms);
        ASSERT_TRUE(spin_until_stopped());
    }
    EXPECT_FALSE(stop_file_work());
    EXPECT_GE(left(), before - 20ms);
    EXPECT_LE(left(), before);
    // The copies' declarations are theirs alone: the file's picture is still 1 MP.
    declare_file_picture(500, 500);
    EXPECT_LE(left(), before);
}

TEST(EmbeddedCopiesScope, CopiesNeverGetMoreThanTheFileHasLeft) {
    FileWorkScope file(FileWorkScope::Cancel::ignored, FileWorkAllowance{kBase, true});
    while (left() > 50ms) {
    }
    // The file's own 64 x 64 adds about a millisecond; the copies' 121 megapixels add nothing more.
    EmbeddedCopiesScope copies(64 * 64);
    declare_file_picture(11000, 11000);
    EXPECT_LE(left(), 55ms);
    ASSERT_TRUE(spin_until_stopped());
}

TEST(EmbeddedCopiesScope, OutsideAFilesWorkItChangesNothing) {
    EmbeddedCopiesScope copies(64 * 64);
    declare_file_picture(11000, 11000);
    EXPECT_FALSE(stop_file_work());
    EXPECT_EQ(file_work_left(), std::chrono::nanoseconds::max());
}

}  // namespace
}  // namespace dupliscope
