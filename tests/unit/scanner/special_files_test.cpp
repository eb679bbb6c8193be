#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "engine/scanner/catalog_paths.hpp"
#include "engine/scanner/date_taken.hpp"
#include "engine/scanner/exif_summary.hpp"
#include "engine/scanner/file_record.hpp"
#include "engine/scanner/scan_directory.hpp"
#include "support/test_support.hpp"

// Every case here would block forever (a FIFO nobody writes to) or read forever (/dev/zero) if a
// special file were opened as a photo; the test finishing at all is half the check.
namespace dupliscope {
namespace {

namespace fs = std::filesystem;

void make_fifo(const fs::path& path) {
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

TEST(SpecialFiles, AFolderScanSkipsFifosAndDeviceLinksNamedLikePhotos) {
    testing::TempDir dir;
    dir.write("photos/real.jpg", "x");
    make_fifo(dir / "photos" / "pipe.jpg");
    fs::create_symlink("/dev/zero", dir / "photos" / "zero1.jpg");
    fs::create_symlink("/dev/zero", dir / "photos" / "zero2.png");
    std::atomic<bool> cancel{false};
    const auto scan = scan_directory((dir / "photos").string(), cancel, {});
    ASSERT_EQ(scan.photos.size(), 1u);
    EXPECT_EQ(scan.photos[0].path, (dir / "photos" / "real.jpg").string());

    // A root that names a device through a link, or a FIFO, gives nothing.
    EXPECT_TRUE(scan_directory((dir / "photos" / "zero1.jpg").string(), cancel, {}).photos.empty());
    EXPECT_TRUE(scan_directory((dir / "photos" / "pipe.jpg").string(), cancel, {}).photos.empty());
}

TEST(SpecialFiles, AFifoSwappedInAfterTheWalkIsSkippedWithoutBlocking) {
    testing::TempDir dir;
    const auto path = dir / "swapped.jpg";
    make_fifo(path);
    std::atomic<bool> cancel{false};
    // What the record step finds when a photo was replaced by a FIFO once the walk listed it.
    EXPECT_EQ(scan_photo_file(path.string(), cancel), std::nullopt);
    EXPECT_EQ(read_file_facts(path.string()).kind, FileFacts::Kind::special);
    EXPECT_EQ(read_file_facts("/dev/zero").kind, FileFacts::Kind::special);
    EXPECT_EQ(read_file_facts((dir / "gone.jpg").string()).kind, FileFacts::Kind::missing);
    // The readers that open the file themselves refuse it too.
    EXPECT_EQ(read_exif_summary(path.string()), std::nullopt);
    EXPECT_EQ(read_date_taken(path.string()), std::nullopt);
    EXPECT_EQ(read_date_taken("/dev/zero"), std::nullopt);
}

TEST(SpecialFiles, CatalogPathsOfSpecialFilesCountAsMissing) {
    testing::TempDir dir;
    const auto real = dir.write("real.jpg", "x");
    make_fifo(dir / "pipe.jpg");
    fs::create_symlink("/dev/zero", dir / "zero1.jpg");
    fs::create_symlink("/dev/zero", dir / "zero2.jpg");
    fs::create_directories(dir / "folder.jpg");
    const std::vector<std::string> paths = {(dir / "pipe.jpg").string(), (dir / "zero1.jpg").string(),
                                            real.string(), (dir / "zero2.jpg").string(),
                                            (dir / "folder.jpg").string()};
    std::atomic<bool> cancel{false};
    const auto result = verify_catalog_paths(paths, cancel);
    ASSERT_EQ(result.photos.size(), 1u);
    EXPECT_EQ(result.photos[0].path, real.string());
    EXPECT_EQ(result.missing, 4u);
}

}  // namespace
}  // namespace dupliscope
