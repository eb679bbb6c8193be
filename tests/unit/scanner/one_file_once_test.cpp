/*
 * Checks that a photo reached by several routes is taken once, under the first path met. Scan
 * roots are resolved and reduced first; then a scan drops names that lead to a file it has already
 * seen, within one walk or across walks that share a SeenFiles. verify_catalog_paths does the same
 * for a plain list of paths. Directory order is not fixed, so where it could matter the tests sort
 * the result or take the expected order from a walk of the same tree.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/scanner/catalog_paths.hpp"
#include "engine/scanner/directory_walk.hpp"
#include "engine/scanner/file_record.hpp"
#include "engine/scanner/scan_directory.hpp"
#include "engine/scanner/scan_roots.hpp"
#include "scanner_fixtures.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

namespace fs = std::filesystem;

using testing::paths_of;

// Lists regular files in the order the walk reports them, which is the order scan_directory is
// expected to keep. Answering proceed for each entry keeps the walk going to its end.
std::vector<std::string> walked_files(const std::string& root) {
    std::vector<std::string> out;
    walk_directory_tree(root, [&](const WalkEntry& e) {
        if (e.kind == EntryKind::regular_file) out.emplace_back(e.path);
        return WalkControl::proceed;
    });
    return out;
}

TEST(ScanRoots, RootsAreResolvedToTheFolderTheFileSystemReaches) {
    testing::TempDir dir;
    // Expected and resolved roots are compared as text, so the base must be free of links itself;
    // a temp folder reached through a link would otherwise fail to match.
    const auto real = fs::canonical(dir.path());
    fs::create_directories(real / "photos" / "2023");
    fs::create_directory_symlink(real / "photos", real / "link");
    const std::string photos = (real / "photos").string();
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {photos, photos},
        {photos + "/", photos},
        {(real / "link").string(), photos},
        {(real / "link" / "2023").string(), photos + "/2023"},
        {"/" + photos, photos},  // "//x" is "/x"
        {photos + "/2023/..", photos},
        {(real / "photos" / "." / "2023").string(), photos + "/2023"},
        {(real / "missing" / "..").string(), (real / "missing" / "..").string()},  // cannot resolve: kept
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_scan_root(c.in), c.out) << c.in;

    // Resolved before they are reduced: a link to a folder, or a folder inside it, is that folder.
    EXPECT_EQ(dedupe_scan_folders(resolve_scan_roots(
                  {(real / "link" / "2023").string(), "/" + photos, (real / "link").string()})),
              std::vector<std::string>{photos});
}

TEST(ScanDirectory, AHardLinkedFileIsOnePhotoUnderItsFirstPathInWalkOrder) {
    testing::TempDir dir;
    const auto root = dir.path().string();
    dir.write("a.jpg", "one");
    dir.write("b.jpg", "two");
    fs::create_directories(dir / "sub");
    fs::create_hard_link(dir / "a.jpg", dir / "sub" / "a-again.jpg");
    fs::create_hard_link(dir / "a.jpg", dir / "z.jpg");

    // Which of the three names of a.jpg comes first depends on directory order, so the expected
    // list is built from a real walk. Any path but b.jpg is a name of that one file, and just the
    // first is kept: a walk giving z.jpg, b.jpg, sub/a-again.jpg, a.jpg leaves z.jpg, b.jpg.
    std::vector<std::string> expected;
    bool a_taken = false;
    for (const auto& path : walked_files(root)) {
        const bool is_a = path != root + "/b.jpg";
        if (is_a && a_taken) continue;
        a_taken = a_taken || is_a;
        expected.push_back(path);
    }
    ASSERT_EQ(expected.size(), 2u);

    std::atomic<bool> cancel{false};
    const auto scan = scan_directory(root, cancel, {});
    EXPECT_EQ(paths_of(scan.photos), expected);
    // Four names lead to two files: two are kept, the other two are counted here.
    EXPECT_EQ(scan.duplicate_skipped, 2u);
}

TEST(ScanDirectory, FilesAndFoldersMetByAnEarlierRootAreNotTakenAgain) {
    testing::TempDir dir;
    dir.write("a/one.jpg", "1");
    dir.write("a/inner/two.jpg", "2");
    dir.write("b/own.jpg", "3");
    fs::create_hard_link(dir / "a" / "one.jpg", dir / "b" / "one-linked.jpg");
    fs::create_directory_symlink(dir / "a", dir / "c");

    // Shared by the three scans below, whose order matters: the root scanned first keeps the file.
    // The hard link in b is dropped because a/one.jpg was taken before it.
    SeenFiles seen;
    std::atomic<bool> cancel{false};
    const auto a = scan_directory((dir / "a").string(), cancel, {}, &seen);
    const auto b = scan_directory((dir / "b").string(), cancel, {}, &seen);
    // A root that is a link is followed, and leads to a folder this scan already read.
    const auto c = scan_directory((dir / "c").string(), cancel, {}, &seen);
    EXPECT_EQ(a.photos.size(), 2u);
    EXPECT_EQ(paths_of(b.photos), std::vector<std::string>{(dir / "b" / "own.jpg").string()});
    EXPECT_EQ(b.duplicate_skipped, 1u);
    EXPECT_TRUE(c.photos.empty());

    // Without a shared memory each walk stands alone, as before.
    EXPECT_EQ(scan_directory((dir / "c").string(), cancel, {}).photos.size(), 2u);
}

// A bind mount of a folder inside itself: the walk meets the same folder again below itself.
TEST(ScanDirectory, ABindMountOfAFolderInsideItselfIsWalkedOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "mount --bind needs root; skipped";
    testing::TempDir dir;
    dir.write("photos/a.jpg", "1");
    dir.write("photos/deep/b.jpg", "2");
    fs::create_directories(dir / "photos" / "deep" / "mirror");
    const auto source = (dir / "photos").string();
    const auto target = (dir / "photos" / "deep" / "mirror").string();
    // A bind mount needs an existing target, hence the mirror folder made above. A refused mount
    // leaves the test here, before the Unmount guard exists, so nothing is detached that was not
    // mounted.
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        GTEST_SKIP() << "mount --bind refused here (" << std::strerror(errno) << "); skipped";
    // Declared after dir and so destroyed before it: the mount is detached by the time the TempDir
    // ends, also when the assertion below returns early. MNT_DETACH takes the mount out of the
    // tree even if something still uses it.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{target};
    // Proves that the mount is in effect; with an empty mirror folder the final check would pass
    // without testing anything.
    ASSERT_TRUE(fs::exists(dir / "photos" / "deep" / "mirror" / "a.jpg"));

    std::atomic<bool> cancel{false};
    const auto scan = scan_directory(source, cancel, {});
    auto found = paths_of(scan.photos);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{source + "/a.jpg", source + "/deep/b.jpg"}));
}

TEST(CatalogPaths, OneFileListedUnderManySpellingsIsOnePhotoUnderItsFirstPath) {
    testing::TempDir dir;
    const auto real = fs::canonical(dir.path());
    const auto a = dir.write("p/a.jpg", "a");
    dir.write("p/b.jpg", "b");
    fs::create_symlink(a, real / "p" / "a-link.jpg");
    fs::create_hard_link(a, real / "p" / "a-hard.jpg");
    const std::string p = (real / "p").string();
    // Seven of the eight entries lead to a.jpg: the same text twice, doubled slashes, dot
    // segments, a symbolic link and a hard link. The first spelling is kept, which gives 2
    // verified (a.jpg and b.jpg) and 6 duplicates; a repeat counts as neither verified nor
    // missing.
    const std::vector<std::string> paths = {
        p + "/a.jpg",   p + "/b.jpg",      p + "/a.jpg",      "/" + p + "//a.jpg",
        p + "/./a.jpg", p + "/../p/a.jpg", p + "/a-link.jpg", p + "/a-hard.jpg",
    };
    std::atomic<bool> cancel{false};
    const auto result = verify_catalog_paths(paths, cancel);
    EXPECT_EQ(paths_of(result.photos), (std::vector<std::string>{p + "/a.jpg", p + "/b.jpg"}));
    EXPECT_EQ(result.verified, 2u);
    EXPECT_EQ(result.duplicate_skipped, 6u);
    EXPECT_EQ(result.missing, 0u);
}

}  // namespace
}  // namespace dupliscope
