/*
 * Checks which files a scan turns into photo records, what it counts as skipped, in which order
 * the records come out and what a cancel leaves behind. verify_catalog_paths is held to similar
 * rules for a given list of paths, and scan_file_record is tested alone for the fields of one
 * record. Online-only files are imitated by a replaceable probe that has to be set before the
 * scan. The cancel flag is an atomic owned by the caller, who may raise it before or during a
 * scan.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "engine/scanner/catalog_paths.hpp"
#include "engine/scanner/directory_walk.hpp"
#include "engine/scanner/exclusions.hpp"
#include "engine/scanner/file_record.hpp"
#include "engine/scanner/scan_directory.hpp"
#include "platform/cloud_files.hpp"
#include "scanner_fixtures.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

namespace fs = std::filesystem;

using testing::paths_of;

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Files whose name contains "cloud" stand for online-only placeholders.
bool cloud_by_name(const std::string& path) { return path.find("cloud") == std::string::npos; }

// Installs a probe for the length of a test and clears it in the destructor, which also runs when
// an ASSERT returns early, so a later test does not inherit it. A probe answers true for a file
// whose content is present locally.
struct ProbeGuard {
    explicit ProbeGuard(LocalAvailabilityProbe probe) { set_local_availability_probe(probe); }
    ~ProbeGuard() { set_local_availability_probe(nullptr); }
};

TEST(ScanDirectory, KeepsRegularPhotoFilesAndCountsTheSkippedOnes) {
    testing::TempDir dir;
    const auto root = dir.path().string();
    // Just the first two are kept. Extensions match in upper or lower case and the final one
    // decides, so c.jpg.txt is no photo, nor is a file named just .jpg. Files under node_modules
    // and .cache are left out with the default exclusions in force. The byte 0xFF cannot occur in
    // valid UTF-8.
    for (const char* f : {"a.JPG", "sub/b.Cr2", "c.jpg.txt", ".jpg", "notes.txt", "sub/cloud.png", "cloud.txt",
                          "node_modules/x.jpg", "sub/.cache/y.jpg", "bad-\xff.jpg"})
        testing::write_bytes(dir / f, "x");
    // A link met during the walk is not taken, although its target is a photo.
    fs::create_symlink(dir / "a.JPG", dir / "link.jpg");
    ProbeGuard probe(cloud_by_name);

    std::atomic<bool> cancel{false};
    const auto scan = scan_directory(root, cancel, default_exclusions());
    EXPECT_EQ(sorted(paths_of(scan.photos)), sorted({root + "/a.JPG", root + "/sub/b.Cr2"}));
    EXPECT_EQ(scan.cloud_skipped, 1u);         // sub/cloud.png; cloud.txt is no photo
    EXPECT_EQ(scan.invalid_path_skipped, 1u);  // bad-\xff.jpg is never stored
}

TEST(ScanDirectory, RootsThatAreExcludedMissingOrAFile) {
    testing::TempDir dir;
    testing::write_bytes(dir / ".cache" / "thumb.jpg", "x");
    testing::write_bytes(dir / "one.jpeg", "x");
    std::atomic<bool> cancel{false};
    // Exclusions apply to the root itself, a missing root gives an empty result instead of an
    // error, and a root that is a file yields that one file.
    EXPECT_TRUE(scan_directory((dir / ".cache").string(), cancel, default_exclusions()).photos.empty());
    EXPECT_TRUE(scan_directory((dir / "missing").string(), cancel, {}).photos.empty());
    const auto file = scan_directory((dir / "one.jpeg").string(), cancel, {});
    EXPECT_EQ(paths_of(file.photos), std::vector<std::string>{(dir / "one.jpeg").string()});
}

TEST(ScanDirectory, RecordsKeepWalkOrderAcrossChunks) {
    testing::TempDir dir;
    // More files than one chunk, spread over folders, so the parallel chunks must line up again.
    for (int i = 0; i < 250; ++i)
        testing::write_bytes(dir / ("d" + std::to_string(i % 7)) / (std::to_string(i) + ".png"), "x");
    // The reference order comes from a separate walk of the unchanged tree. Neither list is
    // sorted, since the order itself is under test.
    std::vector<std::string> walk_order;
    walk_directory_tree(dir.path().string(), [&](const WalkEntry& e) {
        if (e.kind == EntryKind::regular_file) walk_order.emplace_back(e.path);
        return WalkControl::proceed;
    });
    std::atomic<bool> cancel{false};
    const auto scan = scan_directory(dir.path().string(), cancel, {});
    EXPECT_EQ(paths_of(scan.photos), walk_order);
}

TEST(ScanDirectory, FileRecordHoldsSizeDatesAndPixelSize) {
    testing::TempDir dir;
    const auto path = dir / "photo.jpg";
    testing::write_bytes(path, testing::encode_test_jpeg(24, 12));
    testing::write_exif(path, {testing::ascii_tag("Exif.Photo.DateTimeOriginal", "2001:02:03 04:05:06")});
    std::atomic<bool> cancel{false};
    const auto record = scan_file_record(path.string(), cancel);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, path.string());
    EXPECT_EQ(record->name, "photo.jpg");
    // Writing the Exif tag changes the file after the JPEG bytes were stored, so the expected size
    // is read back from disk.
    EXPECT_EQ(record->size, fs::file_size(path));
    // 2001-02-03 04:05:06 read as UTC: 11356 days of 86400 seconds plus 14706 seconds.
    EXPECT_EQ(record->date_taken, 981173106u);
    EXPECT_EQ(record->width, 24u);
    EXPECT_EQ(record->height, 12u);
    EXPECT_FALSE(record->selected);
    if (record->date_created) {  // only where the file system keeps birth times
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
        EXPECT_NEAR(double(*record->date_created), double(now), 120.0);
    }

    // A file that vanished after the walk still gets a record, with size 0 and no creation date.
    const auto gone = scan_file_record((dir / "gone.jpg").string(), cancel);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->size, 0u);
    EXPECT_EQ(gone->date_created, std::nullopt);
    EXPECT_EQ(gone->name, "gone.jpg");

    // A raised flag gives no record even though the file exists, which sets a cancel apart from a
    // vanished file.
    cancel = true;
    EXPECT_EQ(scan_file_record(path.string(), cancel), std::nullopt);
}

// The probe receives just a path, so it reaches the running test's flag through this pointer,
// which must be set before a scan calls the probe.
std::atomic<bool>* cancel_to_raise = nullptr;
// Raises the cancel when marker.jpg is probed. It reports each file as local, so none is skipped
// as a placeholder.
bool raise_cancel_on_marker(const std::string& path) {
    if (path.find("marker") != std::string::npos) *cancel_to_raise = true;
    return true;
}

TEST(ScanDirectory, ACancelGivesAnEmptyResult) {
    testing::TempDir dir;
    for (int i = 0; i < 600; ++i) testing::write_bytes(dir / (std::to_string(i) + ".jpg"), "x");
    testing::write_bytes(dir / "marker.jpg", "x");
    std::atomic<bool> cancel{true};
    const auto already = scan_directory(dir.path().string(), cancel, {});
    EXPECT_TRUE(already.photos.empty());

    // Raised in the middle of the walk: the walk notices at its next check, or at its end at the latest.
    cancel = false;
    cancel_to_raise = &cancel;
    // Declared after cancel, so the probe is removed before the flag it writes to goes out of
    // scope.
    ProbeGuard probe(raise_cancel_on_marker);
    const auto midway = scan_directory(dir.path().string(), cancel, {});
    // Photos gathered before the flag went up are dropped too: the result is empty rather than
    // partial.
    EXPECT_TRUE(midway.photos.empty());
    EXPECT_EQ(midway.cloud_skipped, 0u);
}

TEST(CatalogPaths, RecordsInInputOrderWithMissingAndCloudCounted) {
    testing::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 1200; ++i) {  // three chunks
        const auto p = dir / ("p" + std::to_string(i) + ".jpg");
        if (i % 100 != 7) testing::write_bytes(p, "x");  // every hundredth is missing
        paths.push_back(p.string());
    }
    testing::write_bytes(dir / "cloud.jpg", "x");
    // Texts listed again count as their first occurrence did, in the same chunk or a later one.
    for (int twice = 0; twice < 2; ++twice) {
        paths.push_back((dir / "cloud.jpg").string());
        // This file is not created, yet it counts as invalid and not as missing: the unusable text
        // takes precedence over the absence.
        paths.push_back((dir / "bad-\xfe.jpg").string());
        // Would name p0.jpg, which exists.
        paths.push_back(paths[0] + std::string(1, '\0') + ".jpg");
    }
    paths.push_back(paths[7]);
    ProbeGuard probe(cloud_by_name);

    std::atomic<bool> cancel{false};
    const auto result = verify_catalog_paths(paths, cancel);
    // 12 files were not written (p7, p107 and so on up to p1107) and p7 is listed again, which
    // makes 13. Failing paths count at each listing: 2 for cloud.jpg and 4 for the two invalid
    // texts. Together with 1188 verified this accounts for all 1207 entries.
    EXPECT_EQ(result.missing, 13u);
    EXPECT_EQ(result.cloud_skipped, 2u);
    EXPECT_EQ(result.invalid_path_skipped, 4u);
    ASSERT_EQ(result.verified, 1188u);
    ASSERT_EQ(result.photos.size(), 1188u);
    std::vector<std::string> expected;
    for (int i = 0; i < 1200; ++i)
        if (i % 100 != 7) expected.push_back(paths[i]);
    EXPECT_EQ(paths_of(result.photos), expected);

    // A cancel clears the counts along with the photos; the same list gave 13 missing above.
    cancel = true;
    const auto cancelled = verify_catalog_paths(paths, cancel);
    EXPECT_TRUE(cancelled.photos.empty());
    EXPECT_EQ(cancelled.missing, 0u);
}

}  // namespace
}  // namespace dupliscope
