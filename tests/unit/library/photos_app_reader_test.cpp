/*
 * Builds small SQLite catalogs in temporary folders, has extract_library_paths read them as a
 * photos_app library, and compares the path list or the error text it answers. asset_table and
 * kMasterTable supply the SQL for the two kinds of table, mixing usable rows with rows that must
 * be passed over. No photo file is created, so the expected paths rest on the database rows and
 * the library's folder layout alone.
 */
#include "library/photos_app_reader.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "catalog_fixtures.hpp"
#include "library/extract_paths.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

using testing::make_sqlite;
using testing::TempDir;

// The rows are spliced in as SQL text, so they must be comma-separated tuples in column order. The
// first two columns have no declared type, which lets SQLite keep an integer or a blob as it is.
std::string asset_table(std::string_view table, std::string_view rows) {
    return "CREATE TABLE " + std::string(table) +
           " (ZDIRECTORY, ZFILENAME, ZTRASHEDSTATE INTEGER, ZKIND INTEGER);"
           "INSERT INTO " +
           std::string(table) + " VALUES " + std::string(rows) + ";";
}

// Of the six rows two survive, 2019/a.jpg and 2019/c.ORF. The trashed row, the NULL, the integer 5
// and the .txt name are dropped.
constexpr const char* kMasterTable =
    "CREATE TABLE RKMaster (imagePath, isInTrash INTEGER);"
    "INSERT INTO RKMaster VALUES ('2019/a.jpg', 0), ('2019/t.jpg', 1), (NULL, 0), (5, 0), ('b.txt', 0), "
    "('2019/c.ORF', 0);";

TEST(PhotosApp, ReadsTheFirstAssetTableThatGivesPhotosUnderOriginalsOrMasters) {
    // Nine rows leave two photos: kind1.jpg falls to its ZKIND despite its extension, and a NULL,
    // integer or blob in a name column drops the row.
    const std::string generic = asset_table(
        "ZGENERICASSET",
        "('A', 'one.jpg', 0, 0), ('A', 'trashed.jpg', 1, 0), ('A', 'video.mov', 0, 1), ('A', 'kind1.jpg', 0, "
        "1),"
        " (NULL, 'n.jpg', 0, 0), (7, 'i.jpg', 0, 0), ('B', X'782E6A7067', 0, 0), ('B', 'two.HEIC', 0, 0),"
        " ('B', 'side.aae', 0, 0)");
    const std::string asset = asset_table("ZASSET", "('C', 'three.png', 0, 0)");
    struct Case {
        const char* name;
        std::string sql;
        bool originals;
        PathList expected;  // relative to the library
    };
    // The first case also holds ZASSET, yet three.png is not expected: the search ends at the
    // first table with photos. When ZGENERICASSET has only a .mov, ZASSET is read next.
    const std::vector<Case> cases = {
        {"generic under Masters", generic + asset, false, {"Masters/A/one.jpg", "Masters/B/two.HEIC"}},
        {"generic under originals", generic, true, {"originals/A/one.jpg", "originals/B/two.HEIC"}},
        {"asset table only", asset, true, {"originals/C/three.png"}},
        {"generic without photos",
         asset_table("ZGENERICASSET", "('A', 'x.mov', 0, 0)") + asset,
         false,
         {"Masters/C/three.png"}},
        {"master table", kMasterTable, true, {"Masters/2019/a.jpg", "Masters/2019/c.ORF"}},
        {"assets before masters", asset + kMasterTable, false, {"Masters/C/three.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto library = (dir / "My.photoslibrary").string();
        make_sqlite(dir / "My.photoslibrary" / "database" / "Photos.sqlite", c.sql);
        // The mere presence of this empty folder switches asset paths from Masters to originals;
        // RKMaster paths stay under Masters either way.
        if (c.originals) std::filesystem::create_directories(dir / "My.photoslibrary" / "originals");
        PathList expected;
        for (const auto& rel : c.expected) expected.push_back(library + "/" + rel);
        auto result = extract_library_paths(LibraryType::photos_app, library);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, expected);
    }
}

TEST(PhotosApp, UsesPhotosDbWhenPhotosSqliteIsMissing) {
    TempDir dir;
    make_sqlite(dir / "database" / "photos.db", kMasterTable);
    auto result = extract_library_paths(LibraryType::photos_app, dir.path().string());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->front(), (dir / "Masters" / "2019" / "a.jpg").string());
}

TEST(PhotosApp, FailuresAnswerTheirTexts) {
    const std::string no_photos =
        "No photos found. The Photos library format may be unsupported for this macOS version.";
    TempDir dir;
    make_sqlite(dir / "empty" / "database" / "Photos.sqlite", "CREATE TABLE other (x);");
    make_sqlite(dir / "trashed" / "database" / "Photos.sqlite",
                asset_table("ZASSET", "('A', 'x.jpg', 1, 0)") +
                    "CREATE TABLE RKMaster (imagePath, isInTrash INTEGER); INSERT INTO RKMaster VALUES "
                    "('y.jpg', 1);");
    // Bytes that are no database get the same text as a catalog without photos.
    dir.write("garbage/database/Photos.sqlite", std::string(4096, 'g'));

    EXPECT_EQ(extract_library_paths(LibraryType::photos_app, (dir / "empty").string()).error(), no_photos);
    EXPECT_EQ(extract_library_paths(LibraryType::photos_app, (dir / "trashed").string()).error(), no_photos);
    EXPECT_EQ(extract_library_paths(LibraryType::photos_app, (dir / "garbage").string()).error(), no_photos);
    // With neither database file present, the error names Photos.sqlite, not photos.db.
    EXPECT_EQ(extract_library_paths(LibraryType::photos_app, (dir / "none").string()).error(),
              "Photos database not found at: " + (dir / "none" / "database" / "Photos.sqlite").string());
}

}  // namespace
}  // namespace dupliscope
