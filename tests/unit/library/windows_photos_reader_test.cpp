/*
 * Runs the Windows Photos reader against SQLite files laid out in temporary folders and checks the
 * photo lists and the exact error texts. The WindowsPhotos fixture creates real photo files,
 * because the reader takes folder paths from the database and then walks those folders on disk.
 * Its ok helper expects a list and its err helper a failure. Two layouts are covered:
 * shared.sqlite with a mediaFolder table, and a media database with Item and Folder tables. The
 * availability probe and the cancel flag are state shared across the process, so tests that change
 * them must put them back.
 */
#include "library/windows_photos_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "catalog_fixtures.hpp"
#include "engine/core/scan_cancel.hpp"
#include "library/extract_paths.hpp"
#include "platform/cloud_files.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

using testing::make_sqlite;
using testing::q;
using testing::TempDir;

// Starts with the full stop that ends the sentence before it, so the expected texts joined to it
// must not bring their own.
const std::string kNoLocalHint =
    ". Try using 'Add Folder' to scan your Pictures folder directly, or download your OneDrive photos for "
    "offline access.";

// INTEGER PRIMARY KEY makes each id an alias of the rowid. Inserts can therefore leave it out, and
// neither table needs an index page of its own, which the page count in the empty_db case relies
// on.
constexpr const char* kMediaSchema =
    "CREATE TABLE Item (Item_Id INTEGER PRIMARY KEY, Item_FileName);"
    "CREATE TABLE Folder (Folder_Id INTEGER PRIMARY KEY, Folder_Path);";

// Files whose path contains "cloud" stand in for online-only placeholders.
bool cloud_probe(const std::string& path) {
    // The whole path is searched, so a folder named "cloud" is enough to make the photos in it
    // count as not downloaded.
    return path.find("cloud") == std::string::npos;
}

// Gives each test its own temporary folder and turns the reader's answers into plain values to
// compare. Names passed to photo_folder and folder are relative to that folder.
class WindowsPhotos : public ::testing::Test {
  protected:
    // Runs even when a fatal assertion has ended the test body early, so a probe set by one test
    // cannot leak into the next.
    void TearDown() override { set_local_availability_probe(nullptr); }

    // A library folder holding one photo (or nothing) and answers its photo path.
    std::string photo_folder(const std::string& name, const char* file = "p.jpg") {
        // A null file name makes an empty folder; there is no photo path to answer then, hence the
        // empty string.
        if (file == nullptr) {
            std::filesystem::create_directories(dir / name);
            return "";
        }
        return dir.write(name + "/" + file, "x").string();
    }
    std::string folder(const std::string& name) const { return (dir / name).string(); }

    // Goes through the extract_library_paths dispatch, while err calls the reader directly. A
    // failed reading is reported here and yields an empty list, so the caller's comparison can
    // still run.
    PathList ok(const std::string& folder) {
        auto result = extract_library_paths(LibraryType::windows_photos, folder);
        EXPECT_TRUE(result.has_value()) << result.error();
        return result.value_or(PathList{});
    }
    // An unexpected success is reported and answers "", because calling error() on a result that
    // holds a value is undefined.
    std::string err(const std::string& folder) {
        auto result = read_windows_photos(folder);
        EXPECT_FALSE(result.has_value());
        return result.has_value() ? "" : result.error();
    }

    TempDir dir;
};

TEST_F(WindowsPhotos, SharedDatabaseListsThePhotosOfItsLibraryFoldersInFolderIdOrder) {
    const auto a = photo_folder("a");
    const auto b = photo_folder("b", "raw.nrw");
    // This folder does hold a photo, so its absence from the result can only come from
    // IsLibraryFolder being 0.
    photo_folder("c");
    // Rows are inserted out of id order: id 1 is b and id 3 is a, so the list must be b, then a.
    // Ids 2 and 4 to 8 add nothing: a missing folder, a non-library one, a NULL, the integer 42,
    // and a twice more.
    make_sqlite(dir / "state" / "shared.sqlite",
                "CREATE TABLE mediaFolder (FolderId INTEGER, Path, IsLibraryFolder INTEGER);"
                "INSERT INTO mediaFolder VALUES (3, " +
                    q(folder("a")) + ", 1), (1, " + q(folder("b")) +
                    ", 1),"
                    " (2, " +
                    q(folder("gone")) + ", 1), (4, " + q(folder("c")) +
                    ", 0), (5, NULL, 1), (6, 42, 1),"
                    " (7, " +
                    q(folder("a")) + ", 1), (8, " + q(folder("a") + "//./") + ", 1);");
    // Deleted and non-library folders are passed over silently; a folder listed again, in any
    // spelling, is walked once.
    EXPECT_EQ(ok(folder("state")), (PathList{b, a}));
}

TEST_F(WindowsPhotos, SharedDatabaseFailuresExplainWhatWasFound) {
    set_local_availability_probe(cloud_probe);
    photo_folder("cloud", "p.jpg");
    photo_folder("empty", "notes.txt");
    const std::string table = "CREATE TABLE mediaFolder (FolderId INTEGER, Path, IsLibraryFolder INTEGER);";
    // Both folders are missing, so the text gives that reason alone; reasons with a count of zero
    // are left out.
    make_sqlite(dir / "gone2" / "shared.sqlite",
                table + "INSERT INTO mediaFolder VALUES (1, '/nowhere/1', 1), (2, '/nowhere/2', 1);");
    // The counts must add up to the four listed folders: one cloud-only, two missing, and one
    // holding just notes.txt.
    make_sqlite(dir / "mixed" / "shared.sqlite",
                table + "INSERT INTO mediaFolder VALUES (1, '/nowhere/1', 1), (2, " + q(folder("cloud")) +
                    ", 1), (3, " + q(folder("empty")) + ", 1), (4, '/nowhere/2', 1);");
    // A row whose flag is 0 does not count as found, so the answer is that no library folders
    // exist rather than that one is missing.
    make_sqlite(dir / "none" / "shared.sqlite", table + "INSERT INTO mediaFolder VALUES (1, '/x', 0);");
    make_sqlite(dir / "foreign" / "shared.sqlite", "CREATE TABLE other (x);");

    EXPECT_EQ(
        err(folder("gone2")),
        "Found 2 library folder(s) in Windows Photos but no locally available photos (2 folder(s) no longer "
        "exist)" +
            kNoLocalHint);
    EXPECT_EQ(
        err(folder("mixed")),
        "Found 4 library folder(s) in Windows Photos but no locally available photos (1 folder(s) contain "
        "only OneDrive cloud files (not downloaded), 2 folder(s) no longer exist, 1 folder(s) have no "
        "photos)" +
            kNoLocalHint);
    EXPECT_EQ(
        err(folder("none")),
        "No library folders found in Windows Photos database. Windows 11 may store photos in OneDrive cloud. "
        "Try using 'Add Folder' to scan your Pictures folder directly.");
    // The part after the colon is SQLite's own message, passed on unchanged.
    EXPECT_EQ(err(folder("foreign")), "Failed to query mediaFolder table: no such table: mediaFolder");
}

TEST_F(WindowsPhotos, MediaDatabaseIsFoundInTheFolderItsSubFoldersOrByExtension) {
    const auto a = photo_folder("a");
    // One usable folder listed twice, plus NULL, empty and blob paths that must be skipped without
    // failing the reading.
    const std::string rows = std::string(kMediaSchema) + "INSERT INTO Folder (Folder_Path) VALUES (" +
                             q(folder("a")) + "), (" + q(folder("a")) + "), (NULL), (''), (X'2F');";
    make_sqlite(dir / "package" / "LocalState" / "MediaDb.v1.sqlite", rows);
    // A decoy: reading this file would fail for lack of the expected tables, so success shows that
    // the LocalState database was chosen.
    make_sqlite(dir / "package" / "LocalCache" / "MediaDb.sqlite", "CREATE TABLE wrong (x);");
    make_sqlite(dir / "listed" / "library.sqlite", rows);
    make_sqlite(dir / "top" / "photolibrary.sqlite", rows);
    // Another decoy, which must lose to photolibrary.sqlite in the same folder.
    make_sqlite(dir / "top" / "zz.sqlite", "CREATE TABLE wrong (x);");
    // DISTINCT folder paths: each photo once.
    EXPECT_EQ(ok(folder("package")), PathList{a});
    EXPECT_EQ(ok(folder("listed")), PathList{a});
    EXPECT_EQ(ok(folder("top")), PathList{a});
}

TEST_F(WindowsPhotos, MediaDatabaseNotFoundNamesTheFirstThreeCandidates) {
    // shared.sqlite is looked for only in the folder given, the extension test is exact.
    make_sqlite(dir / "package" / "LocalState" / "shared.sqlite", "CREATE TABLE mediaFolder (x);");
    make_sqlite(dir / "package" / "library.SQLITE", kMediaSchema);
    const auto p = folder("package");
    // Only three names are listed although the search covers more places, which keeps the message
    // short.
    EXPECT_EQ(err(p), "Windows Photos database not found. Searched: " + p + "/MediaDb.v1.sqlite, " + p +
                          "/MediaDb.sqlite, " + p + "/MediaDb.v2.sqlite");
}

TEST_F(WindowsPhotos, MediaDatabaseWithOtherTablesListsWhatItHas) {
    // Table names are compared with their case, so item and folder do not stand in for Item and
    // Folder. The third name holds a quote and a backslash: it appears as it is in the plain list
    // and escaped in the bracketed one.
    make_sqlite(dir / "lower" / "MediaDb.v1.sqlite",
                "CREATE TABLE item (x); CREATE TABLE folder (x); CREATE TABLE [my\"photo\\s] (x);");
    std::string twelve;
    // Twelve tables against a plain list that stops at ten. Sorting is by byte, so Item comes
    // before a1, and b0 and b1_media are cut off. b1_media still shows up as photo-related, so
    // that selection has to look at all the names. Item without Folder is not enough to be
    // accepted.
    for (const char* name : {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "b0", "b1_media", "Item"})
        twelve += "CREATE TABLE " + std::string(name) + " (x);";
    make_sqlite(dir / "twelve" / "MediaDb.v1.sqlite", twelve);

    const auto lower = folder("lower") + "/MediaDb.v1.sqlite";
    EXPECT_EQ(err(folder("lower")),
              "Windows Photos database has unexpected structure. Expected 'Item' and 'Folder' tables. Found "
              "tables: "
              "folder, item, my\"photo\\s. Photo-related: [\"item\", \"my\\\"photo\\\\s\"]. Database: " +
                  lower);
    const auto twelve_db = folder("twelve") + "/MediaDb.v1.sqlite";
    EXPECT_EQ(
        err(folder("twelve")),
        "Windows Photos database has unexpected structure. Expected 'Item' and 'Folder' tables. Found "
        "tables: "
        "Item, a1, a2, a3, a4, a5, a6, a7, a8, a9. Photo-related: [\"Item\", \"b1_media\"]. Database: " +
            twelve_db);
}

TEST_F(WindowsPhotos, MediaDatabaseWithoutUsableFoldersSaysWhy) {
    photo_folder("empty", nullptr);
    make_sqlite(
        dir / "nophotos" / "MediaDb.v1.sqlite",
        std::string(kMediaSchema) + "INSERT INTO Folder (Folder_Path) VALUES (" + q(folder("empty")) + ");");
    // Five items, but the folder paths are NULL and empty, so there is nothing to walk and the
    // item count is reported instead.
    make_sqlite(dir / "items" / "MediaDb.v1.sqlite",
                std::string(kMediaSchema) +
                    "INSERT INTO Item (Item_FileName) VALUES ('1'), ('2'), ('3'), ('4'), ('5');"
                    "INSERT INTO Folder (Folder_Path) VALUES (NULL), ('');");
    // One Folder row is enough for the database not to count as empty, even with no items and no
    // usable path.
    make_sqlite(dir / "folders" / "MediaDb.v1.sqlite",
                std::string(kMediaSchema) + "INSERT INTO Folder (Folder_Path) VALUES (NULL);");
    // Five pages of 4 KiB: 20 KiB.
    make_sqlite(
        dir / "empty_db" / "MediaDb.v1.sqlite",
        "PRAGMA page_size = 4096;" + std::string(kMediaSchema) + "CREATE TABLE x1 (x); CREATE TABLE x2 (x);");
    // One page for the schema and one for each of the four tables makes five, and 5 * 4096 / 1024
    // = 20. If SQLite laid the file out differently, the "20KB" expected below would be wrong, so
    // the size is settled first.
    ASSERT_EQ(std::filesystem::file_size(dir / "empty_db" / "MediaDb.v1.sqlite"), 20u * 1024);

    EXPECT_EQ(err(folder("nophotos")),
              "Found 1 folder(s) in Windows Photos database but no locally available photos "
              "(1 folder(s) have no photos)" +
                  kNoLocalHint);
    EXPECT_EQ(err(folder("items")), "Windows Photos database has 5 items but no folder paths. Database: " +
                                        folder("items") + "/MediaDb.v1.sqlite");
    EXPECT_EQ(err(folder("folders")), "Windows Photos database has 0 items but no folder paths. Database: " +
                                          folder("folders") + "/MediaDb.v1.sqlite");
    EXPECT_EQ(err(folder("empty_db")),
              "Windows Photos database is empty (20KB). Database: " + folder("empty_db") +
                  "/MediaDb.v1.sqlite. Try using 'Add Folder' to scan your Pictures folder "
                  "directly.");
}

TEST(WindowsPhotosTables, PhotoRelatedNamesAndRowCounts) {
    // Matching ignores case and finds a word inside a longer name, as in x_item_y. The kept names
    // retain their spelling and input order.
    EXPECT_EQ(photo_related_tables({"Album", "ImageCache", "MEDIA", "Folder", "tag", "x_item_y", "Profile"}),
              (std::vector<std::string>{"ImageCache", "MEDIA", "x_item_y", "Profile"}));
    EXPECT_FALSE(is_photo_related_table("\xC4\xB0MAGE"));  // "İMAGE" lower-cases with a combining dot

    TempDir dir;
    make_sqlite(dir / "c.sqlite", "CREATE TABLE t (x); INSERT INTO t VALUES (1), (2);");
    auto db = open_catalog_db((dir / "c.sqlite").string());
    ASSERT_TRUE(db.has_value());
    // The fallback of -1 is no possible row count, so a failed query cannot pass for the right
    // answer.
    EXPECT_EQ(count_rows(*db, "SELECT COUNT(*) FROM t").value_or(-1), 2);
    EXPECT_FALSE(count_rows(*db, "SELECT COUNT(*) FROM missing").has_value());
    // A count must be an integer in a first row: a text value fails, and so does the next query,
    // which yields no row at all.
    EXPECT_FALSE(count_rows(*db, "SELECT 'text'").has_value());
    EXPECT_FALSE(count_rows(*db, "SELECT x FROM t WHERE x > 5").has_value());
}

}  // namespace
}  // namespace dupliscope

namespace dupliscope {
namespace {

// The walk's look at each photo raises the cancel when it meets one named "press-cancel".
bool cancelling_probe(const std::string& path) {
    // The photo still counts as local; the only effect is the raised flag, just as if the user had
    // pressed cancel in mid-walk.
    if (path.find("press-cancel") != std::string::npos) set_scan_cancelled(true);
    return true;
}

// A cancel pressed while the library folders are walked ends the reading with the cancel's answer,
// before the folders after it; one left raised by an earlier scan does not stop a later reading.
TEST_F(WindowsPhotos, CancelDuringTheFolderWalksStopsThem) {
    set_local_availability_probe(cancelling_probe);
    photo_folder("first", "press-cancel.jpg");
    const auto later = photo_folder("later");
    // Ids put the cancelling folder first, so the flag goes up while another folder is still
    // waiting to be walked.
    make_sqlite(dir / "state" / "shared.sqlite",
                "CREATE TABLE mediaFolder (FolderId INTEGER, Path, IsLibraryFolder INTEGER);"
                "INSERT INTO mediaFolder VALUES (1, " +
                    q(folder("first")) + ", 1), (2, " + q(folder("later")) + ", 1);");
    // The flag has to be down when the reading starts, so that the probe is what raises it.
    set_scan_cancelled(false);
    const auto cancelled = read_windows_photos(folder("state"));
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error(), "CANCELLED");

    // Still raised from the walk above.
    const auto listed = ok(folder("state"));
    // Lowered before the comparison, so that the flag does not stay up for later tests. The probe
    // raised it again during the second reading, where it was already up and changed nothing: both
    // photos are listed.
    set_scan_cancelled(false);
    EXPECT_EQ(listed, (PathList{folder("first") + "/press-cancel.jpg", later}));
}

}  // namespace
}  // namespace dupliscope
