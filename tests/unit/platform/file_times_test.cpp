/*
 * Checks the conversion of birth times to whole Unix seconds, the reading of size and birth time
 * from real files, and the replaceable probe that decides whether a file counts as local.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/cloud_files.hpp"
#include "platform/file_times.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

TEST(FileTimes, BirthTimeToWholeUnixSeconds) {
    EXPECT_EQ(unix_seconds_since_epoch(0, 0), 0u);
    EXPECT_EQ(unix_seconds_since_epoch(100, 500'000'000), 100u);  // the fraction is dropped
    // The nanoseconds always count forward, so -1 s plus 999,999,900 ns is -100 ns. Times before
    // the epoch have no answer rather than 0.
    EXPECT_EQ(unix_seconds_since_epoch(-1, 999'999'900), std::nullopt);  // 100 ns before 1970
    EXPECT_EQ(unix_seconds_since_epoch(-86400, 0), std::nullopt);
}

TEST(FileTimes, ReadsSizeAndBirthTimeThroughLinks) {
    testing::TempDir dir;
    const auto file = dir.write("a.jpg", "12345");
    std::filesystem::create_symlink(file, dir / "link.jpg");
    const auto meta = read_file_metadata((dir / "link.jpg").string());
    ASSERT_TRUE(meta);
    // Five bytes is the target's size, so the link was followed.
    EXPECT_EQ(meta->size, 5u);
    if (meta->created) {  // file systems without birth times leave it absent
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
        EXPECT_NEAR(double(*meta->created), double(now), 120.0);
    }
    EXPECT_EQ(read_file_metadata((dir / "missing.jpg").string()), std::nullopt);
    std::filesystem::create_symlink(dir / "missing.jpg", dir / "broken.jpg");
    EXPECT_EQ(read_file_metadata((dir / "broken.jpg").string()), std::nullopt);
}

bool nothing_available(const std::string&) { return false; }

TEST(CloudFiles, EveryFileIsLocalUnlessAProbeSaysOtherwise) {
    // No such file needs to exist: without a probe the answer is yes.
    EXPECT_TRUE(is_locally_available("/any/path.jpg"));
    set_local_availability_probe(nothing_available);
    EXPECT_FALSE(is_locally_available("/any/path.jpg"));
    // Null restores the default, which later tests in the process rely on.
    set_local_availability_probe(nullptr);
    EXPECT_TRUE(is_locally_available("/any/path.jpg"));
}

}  // namespace
}  // namespace dupliscope
