#include <gtest/gtest.h>
#include <sys/stat.h>

#include "catalog_fixtures.hpp"
#include "library/extract_paths.hpp"
#include "library/lightroom_reader.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

using testing::make_lightroom_catalog;
using testing::make_sqlite;
using testing::q;
using testing::snapshot_tree;
using testing::TempDir;

// Every reader, on every kind of catalog, leaves the catalogs and their folders exactly as they were:
// no byte changed, no journal or side file created.
TEST(ReadOnly, ReadersChangeNoByteAndCreateNoFile) {
    TempDir photos;  // the photo files live outside the catalog tree
    photos.write("a/p.jpg", "x");
    TempDir dir;
    const auto root = dir.path().string();
    make_lightroom_catalog(dir / "classic" / "Catalog.lrcat", "/p", "a", {"'x', 'jpg'", "'y', 'nef'"});
    make_sqlite(dir / "cc" / "lightroom.db",
                "CREATE TABLE assets (path); INSERT INTO assets VALUES ('/cc.jpg');");
    make_sqlite(dir / "photos" / "database" / "Photos.sqlite",
                "CREATE TABLE ZASSET (ZDIRECTORY, ZFILENAME, ZTRASHEDSTATE, ZKIND);"
                "INSERT INTO ZASSET VALUES ('A', 'b.jpg', 0, 0);");
    std::filesystem::create_directories(dir / "photos" / "originals");
    make_sqlite(dir / "shared" / "shared.sqlite",
                "CREATE TABLE mediaFolder (FolderId, Path, IsLibraryFolder);"
                "INSERT INTO mediaFolder VALUES (1, " +
                    q((photos / "a").string()) + ", 1);");
    make_sqlite(dir / "media" / "LocalState" / "MediaDb.v1.sqlite",
                "CREATE TABLE Item (x); CREATE TABLE Folder (Folder_Path);"
                "INSERT INTO Folder VALUES (" +
                    q((photos / "a").string()) + ");");
    dir.write("garbage/Catalog.lrcat", std::string(4096, 'g'));
    dir.write("garbage/lightroom.db", std::string(4096, 'g'));
    // A write-ahead-log catalog whose owner has closed it (no log beside it), under a name with
    // characters a URI would read otherwise.
    make_lightroom_catalog(dir / "closed" / "Cat?mode=rwc#1 %41.lrcat", "/c", "", {"'c', 'jpg'"});
    make_sqlite(dir / "closed" / "Cat?mode=rwc#1 %41.lrcat", "PRAGMA journal_mode = WAL;");
    // A catalog whose owner has it open in write-ahead-log mode, with a commit still in the log.
    make_sqlite(dir / "wal" / "Catalog.lrcat", "PRAGMA journal_mode = WAL;");
    auto owner = Connection::open((dir / "wal" / "Catalog.lrcat").string(), SQLITE_OPEN_READWRITE, 0);
    ASSERT_TRUE(owner.has_value());
    ASSERT_TRUE(
        owner
            ->exec("PRAGMA wal_autocheckpoint = 0;" + std::string(testing::kLightroomClassicSchema) +
                   "INSERT INTO AgLibraryRootFolder VALUES (1, '/w'); INSERT INTO AgLibraryFolder VALUES "
                   "(1, 1, ''); INSERT INTO AgLibraryFile (folder, baseName, extension) VALUES (1, 'w', "
                   "'jpg');")
            .has_value());

    auto snapshot = [&] {
        auto files = snapshot_tree(dir.path());
        // The shared-memory index of a log-mode database is where every reader marks its place; it is
        // the owner's coordination area, not catalog content, so only its presence is compared.
        for (auto& [name, bytes] : files)
            if (name.ends_with("-shm")) bytes.clear();
        return files;
    };
    const auto before = snapshot();

    const std::vector<std::pair<LibraryType, std::string>> reads = {
        {LibraryType::lightroom_classic, root + "/classic/Catalog.lrcat"},
        {LibraryType::lightroom_classic, root + "/garbage/Catalog.lrcat"},
        {LibraryType::lightroom_classic, root + "/wal/Catalog.lrcat"},
        {LibraryType::lightroom_classic, root + "/closed/Cat?mode=rwc#1 %41.lrcat"},
        {LibraryType::lightroom_classic, root + "/missing.lrcat"},
        {LibraryType::lightroom_cc, root + "/cc"},
        {LibraryType::lightroom_cc, root + "/garbage"},
        {LibraryType::lightroom_cc, root + "/classic"},
        {LibraryType::photos_app, root + "/photos"},
        {LibraryType::windows_photos, root + "/shared"},
        {LibraryType::windows_photos, root + "/media"},
        {LibraryType::windows_photos, root + "/garbage"},
    };
    size_t answered = 0;
    for (const auto& [type, path] : reads) answered += extract_library_paths(type, path).has_value() ? 1 : 0;
    EXPECT_EQ(answered,
              8u);  // classic (also through the cloud reader), wal, closed, cc, photos, shared, media
    EXPECT_EQ(read_lightroom_catalog(root + "/wal/Catalog.lrcat").value_or(PathList{}), PathList{"/w/w.jpg"});
    EXPECT_EQ(read_lightroom_catalog(root + "/closed/Cat?mode=rwc#1 %41.lrcat").value_or(PathList{}),
              PathList{"/c/c.jpg"});

    EXPECT_EQ(snapshot(), before);
}

// A FIFO or a device named like a catalog fails at once instead of blocking the scan.
TEST(ReadOnly, SpecialFilesNamedLikeCatalogsFailAtOnce) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "Catalog.lrcat").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.lrcat");
    for (const char* name : {"Catalog.lrcat", "zero.lrcat"}) {
        const auto path = (dir / name).string();
        const auto read = read_lightroom_catalog(path);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), "Unable to open database file: " + path);
    }
}

}  // namespace
}  // namespace dupliscope
