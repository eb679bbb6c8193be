/*
 * Builds small SQLite databases in temporary folders and checks the exact path lists or error
 * texts that reading them gives. A typical test writes a fixture, hands its file or folder to a
 * reader, and unwraps the result through `ok` or `err`, which record a failure when the outcome is
 * of the wrong kind. The classic reader takes one catalog file, while the Lightroom CC reader
 * takes a folder and must first find a database in it. Lists are compared in the order they come
 * back, so row order and duplicates are part of what is checked.
 */
#include "library/lightroom_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "catalog_fixtures.hpp"
#include "library/extract_paths.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

using testing::make_lightroom_catalog;
using testing::make_sqlite;
using testing::q;
using testing::TempDir;

// The streamed error() is evaluated only when the expectation fails, so it is not called on a
// result that holds a value. A failed result then becomes an empty list and the caller's
// comparison still runs.
PathList ok(const PathListResult& result) {
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.value_or(PathList{});
}

// An unexpected success gives an empty text, because error() may be read only when no value is
// held.
std::string err(const PathListResult& result) {
    EXPECT_FALSE(result.has_value());
    return result.has_value() ? "" : result.error();
}

TEST(LightroomCatalog, BuildsPathsFromRootFolderAndFileKeepingStoredSeparators) {
    TempDir dir;
    // Each root/folder pair gets its own folder row; rows come back in catalog order.
    struct Row {
        const char* root;
        const char* from_root;
        const char* base;
        const char* ext;
        const char* expected;  // nullptr: the row gives no photo
    };
    // Separators at the joins are dropped or added, those inside stay: "D:\Pics" and "a/b" get a
    // "/" between them, while the folder text "/\" vanishes and leaves C:/Photos/y.tif. An empty
    // base name still gives a photo, "/p/a/.jpg".
    const std::vector<Row> rows = {
        {"C:/Photos/", "2020/May/", "IMG_1", "CR2", "C:/Photos/2020/May/IMG_1.CR2"},
        {"D:\\Pics", "a/b", "x", "jpg", "D:\\Pics/a/b/x.jpg"},
        {"C:/Photos/", "/", "x", "png", "C:/Photos/x.png"},
        {"C:/Photos/", "", "e", "png", "C:/Photos/e.png"},
        {"C:/Photos/", "/\\", "y", "tif", "C:/Photos/y.tif"},
        {"C:/Photos/", "//y/", "z", "Heic", "C:/Photos/y/z.Heic"},
        {"/home/me/Pictures", "\\\\sub", "w", "DNG", "/home/me/Pictures/sub/w.DNG"},
        {"/p", "a", "raw1", "NRW", nullptr},
        {"/p", "a", "raw2", "rwl", nullptr},
        {"/p", "a", "doc", "txt", nullptr},
        {"/p", "a", "", "jpg", "/p/a/.jpg"},
    };
    std::string sql = testing::kLightroomClassicSchema;
    // Row i uses id i + 1 for its root, its folder and the file's folder reference, so the first
    // row is joined through id 1. The ids written by hand further down start at 100 to stay clear
    // of these.
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto id = std::to_string(i + 1);
        sql += "INSERT INTO AgLibraryRootFolder VALUES (" + id + ", " + q(rows[i].root) + ");";
        sql += "INSERT INTO AgLibraryFolder VALUES (" + id + ", " + id + ", " + q(rows[i].from_root) + ");";
        sql += "INSERT INTO AgLibraryFile (folder, baseName, extension) VALUES (" + id + ", " +
               q(rows[i].base) + ", " + q(rows[i].ext) + ");";
    }
    // Values that are not TEXT are skipped, never converted; so is text that is not UTF-8.
    sql +=
        "INSERT INTO AgLibraryRootFolder VALUES (100, '/r');"
        "INSERT INTO AgLibraryFolder VALUES (101, 100, NULL);"
        "INSERT INTO AgLibraryFolder VALUES (102, 100, 2020);"
        "INSERT INTO AgLibraryFolder VALUES (103, 100, 1.5);"
        "INSERT INTO AgLibraryFolder VALUES (104, 100, X'61');"
        "INSERT INTO AgLibraryFolder VALUES (105, 100, CAST(X'FF' AS TEXT));"
        "INSERT INTO AgLibraryFolder VALUES (106, 100, 'ok');"
        "INSERT INTO AgLibraryFile (folder, baseName, extension) VALUES (101, 'n', 'jpg'), (102, 'i', 'jpg'),"
        " (103, 'r', 'jpg'), (104, 'b', 'jpg'), (105, 'u', 'jpg'), (106, NULL, 'jpg'), (106, 'x', NULL),"
        " (106, 7, 'jpg'), (106, 'last', 'JPEG');"
        "INSERT INTO AgLibraryFolder VALUES (107, 999, 'orphan');"
        "INSERT INTO AgLibraryFile (folder, baseName, extension) VALUES (107, 'o', 'jpg');";
    make_sqlite(dir / "c.lrcat", sql);

    std::vector<std::string> expected;
    for (const auto& row : rows)
        if (row.expected) expected.push_back(row.expected);
    // The one path from the ten files written by hand: the others have a part that is not valid
    // text, or, for folder 107, point to root 999, which is not inserted.
    expected.push_back("/r/ok/last.JPEG");
    EXPECT_EQ(ok(read_lightroom_catalog((dir / "c.lrcat").string())), expected);
}

TEST(LightroomCatalog, FailuresAnswerTheirTexts) {
    TempDir dir;
    const auto missing = (dir / "missing.lrcat").string();
    // An empty file would count as a valid empty database, so this one is filled with bytes that
    // form no SQLite header.
    const auto not_db = dir.write("text.lrcat", std::string(2048, 'x')).string();
    const auto foreign = dir / "foreign.lrcat";
    // A valid database without the Lightroom tables, so the failure comes from the query and
    // carries SQLite's own message.
    make_sqlite(foreign, "CREATE TABLE t (x);");
    const auto dropped = dir / "dropped.lrcat";
    // The query succeeds here, but nrw and xmp are both unsupported, and a catalog left with no
    // photo is an error, not an empty list.
    make_lightroom_catalog(dropped, "/p", "a", {"'x', 'nrw'", "'y', 'xmp'"});

    const std::string bad_format = ". The catalog format may be incompatible or corrupted.";
    EXPECT_EQ(err(read_lightroom_catalog(missing)), "Lightroom catalog not found: " + missing);
    EXPECT_EQ(err(read_lightroom_catalog(not_db)),
              "Failed to query Lightroom catalog. Error: file is not a database" + bad_format);
    EXPECT_EQ(err(read_lightroom_catalog(foreign.string())),
              "Failed to query Lightroom catalog. Error: no such table: AgLibraryFile" + bad_format);
    EXPECT_EQ(err(read_lightroom_catalog(dropped.string())),
              "No photos found in Lightroom catalog. The catalog may be empty or use an unsupported format.");
    // Opening directly words a missing file differently from the reader, which answers "Lightroom
    // catalog not found".
    auto opened = open_catalog_db(missing);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "Unable to open database file: " + missing);
}

TEST(LightroomCatalog, CatalogLockedByItsOwnerAnswersAfterTheBusyTimeout) {
    TempDir dir;
    const auto catalog = dir / "held.lrcat";
    make_lightroom_catalog(catalog, "/p", "a", {"'x', 'jpg'"});
    auto owner = Connection::open(catalog.string(), SQLITE_OPEN_READWRITE, 0);
    ASSERT_TRUE(owner.has_value());
    // Outside WAL mode an exclusive transaction blocks readers too, where an immediate one would
    // let them in. `owner` lives to the end of the test, so the lock outlasts the read.
    ASSERT_TRUE(owner->exec("BEGIN EXCLUSIVE").has_value());

    // Started once the lock is held, so the time measured is the reader's wait and not the setup.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(err(read_lightroom_catalog(catalog.string())),
              "Failed to query Lightroom catalog. Error: database is locked. The catalog format may be "
              "incompatible or corrupted.");
    // The reader waited for the owner rather than failing at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
}

// A cache database with one table of paths (or nothing when `table` is empty).
void make_cache_db(const std::filesystem::path& path, std::string_view table, std::string_view column,
                   std::string_view values) {
    // `values` enters the SQL as it stands, so callers pass whole parenthesised rows with their
    // own quotes.
    make_sqlite(path, "CREATE TABLE " + std::string(table) + " (" + std::string(column) + ");" +
                          "INSERT INTO " + std::string(table) + " VALUES " + std::string(values) + ";");
}

TEST(LightroomCc, FindsEachDatabaseNameAndReadsCatalogsAsClassic) {
    for (const char* name :
         {"Lightroom Catalog.lrcat", "catalog.lrcat", "lightroom.db", "library.db", "Lightroom.db"}) {
        SCOPED_TRACE(name);
        // A fresh folder for each name, so a database from an earlier round cannot answer for this
        // one.
        TempDir dir;
        const std::string_view n(name);
        // A catalog's path is joined from root, folder and file, "/cat", "a" and "x.jpg" here,
        // while the cache table stores the whole path in one column.
        if (n.ends_with(".lrcat")) {
            make_lightroom_catalog(dir / name, "/cat", "a", {"'x', 'jpg'"});
            EXPECT_EQ(ok(read_lightroom_cc(dir.path().string())), PathList{"/cat/a/x.jpg"});
        } else {
            make_cache_db(dir / name, "photos", "localPath", "('/cc/x.jpg')");
            EXPECT_EQ(ok(read_lightroom_cc(dir.path().string())), PathList{"/cc/x.jpg"});
        }
    }
}

TEST(LightroomCc, NamesAreProbedInOrderBeforeTheListing) {
    TempDir dir;
    // library.db is written first and aaa.db sorts first, yet lightroom.db must win, so neither
    // creation order nor alphabetical order can pass this test.
    make_cache_db(dir / "library.db", "photos", "localPath", "('/second.jpg')");
    make_cache_db(dir / "lightroom.db", "photos", "localPath", "('/first.jpg')");
    make_cache_db(dir / "aaa.db", "photos", "localPath", "('/listed.jpg')");
    EXPECT_EQ(ok(read_lightroom_cc(dir.path().string())), PathList{"/first.jpg"});
}

TEST(LightroomCc, FallsBackThroughTheStatementsUntilOneGivesSupportedPhotos) {
    struct Case {
        const char* name;
        const char* sql;
        PathList expected;
    };
    // A table counts only if it gives a supported photo: "/a.xmp" alone in photos sends the reader
    // on to assets, where the repeated "/s.png" is kept twice. The first table that gives one ends
    // the search, so "/unused.jpg" must not appear. In the first case two of seven values pass.
    const std::vector<Case> cases = {
        {"first table",
         "CREATE TABLE photos (localPath); INSERT INTO photos VALUES ('/a.jpg'), (NULL), (3), "
         "(X'2F622E6A7067'), (CAST(X'2FFF2E6A7067' AS TEXT)), ('/b.NEF'), ('/c.xmp');"
         "CREATE TABLE assets (path); INSERT INTO assets VALUES ('/unused.jpg');",
         {"/a.jpg", "/b.NEF"}},
        {"first table without photos",
         "CREATE TABLE photos (localPath); INSERT INTO photos VALUES ('/a.xmp');"
         "CREATE TABLE assets (path); INSERT INTO assets VALUES ('/s.png'), ('/s.png');",
         {"/s.png", "/s.png"}},
        {"only the third",
         "CREATE TABLE images (filePath); INSERT INTO images VALUES ('/t.webp');",
         {"/t.webp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_sqlite(dir / "lightroom.db", c.sql);
        EXPECT_EQ(ok(read_lightroom_cc(dir.path().string())), c.expected);
    }
}

TEST(LightroomCc, ListingGivesSubFolderOrDatabaseFileWhicheverComesFirst) {
    TempDir dir;
    make_cache_db(dir / "sub" / "library.db", "photos", "localPath", "('/inner.jpg')");
    make_cache_db(dir / "cache.db", "photos", "localPath", "('/cache.jpg')");
    // Names that must never be picked by the extension test.
    make_cache_db(dir / "Catalog.LRCAT", "photos", "localPath", "('/upper.jpg')");
    make_cache_db(dir / "x.DB", "photos", "localPath", "('/upper.jpg')");
    // Its name would pass the extension test, but it is a folder, and an empty one, so it has
    // nothing to offer as a sub folder either.
    std::filesystem::create_directories(dir / "folder.db");

    std::string first;
    // Listing order is up to the file system, so the expected answer is found by walking the same
    // folder. Nothing may be added between this walk and the read, since that could change the
    // order.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const auto name = entry.path().filename().string();
        if (name == "sub" || name == "cache.db") {
            first = name;
            break;
        }
    }
    EXPECT_EQ(ok(read_lightroom_cc(dir.path().string())),
              PathList{first == "sub" ? "/inner.jpg" : "/cache.jpg"});
}

TEST(LightroomCc, FailuresAnswerTheirTexts) {
    const std::string not_found =
        "Lightroom CC database not found. Make sure Lightroom CC is installed and has synced photos locally.";
    const std::string unreadable =
        "Unable to read Lightroom CC library. The local cache may not contain synced photos.";
    TempDir dir;
    // Only names the search must pass over.
    // Two levels down is too deep.
    make_cache_db(dir / "a" / "deeper" / "nested" / "library.db", "photos", "localPath", "('/deep.jpg')");
    // The capital extensions must not match, although the database inside is readable and holds a
    // supported path.
    make_cache_db(dir / "a" / "Catalog.LRCAT", "photos", "localPath", "('/x.jpg')");
    make_cache_db(dir / "a" / "x.DB", "photos", "localPath", "('/x.jpg')");
    std::filesystem::create_directories(dir / "a" / "x.db");
    EXPECT_EQ(err(read_lightroom_cc((dir / "a").string())), not_found);
    // A missing folder, and below it a plain file in place of a folder, answer the same text as a
    // folder without a database.
    EXPECT_EQ(err(read_lightroom_cc((dir / "missing").string())), not_found);
    EXPECT_EQ(err(read_lightroom_cc(dir.write("file", "x").string())), not_found);

    // From here a database name is found, so the answer changes from `not_found` to `unreadable`.
    dir.write("b/lightroom.db", std::string(2048, 'x'));
    EXPECT_EQ(err(read_lightroom_cc((dir / "b").string())), unreadable);
    // A readable table without a supported photo gives the same text as a file that is no
    // database.
    make_sqlite(dir / "c" / "lightroom.db",
                "CREATE TABLE photos (localPath); INSERT INTO photos VALUES ('/a.txt');");
    EXPECT_EQ(err(read_lightroom_cc((dir / "c").string())), unreadable);
}

TEST(ExtractLibraryPaths, DispatchesByKind) {
    TempDir dir;
    make_lightroom_catalog(dir / "c.lrcat", "/root", "f", {"'x', 'jpg'"});
    // Without a photos table, the answer also shows the fallback to assets working through the
    // dispatcher.
    make_cache_db(dir / "cc" / "lightroom.db", "assets", "path", "('/cc.png')");
    EXPECT_EQ(ok(extract_library_paths(LibraryType::lightroom_classic, (dir / "c.lrcat").string())),
              PathList{"/root/f/x.jpg"});
    EXPECT_EQ(ok(extract_library_paths(LibraryType::lightroom_cc, (dir / "cc").string())),
              PathList{"/cc.png"});
    // No Photos fixture is needed: the error names database/Photos.sqlite under the given folder,
    // which shows that neither Lightroom reader was chosen.
    EXPECT_EQ(err(extract_library_paths(LibraryType::photos_app, (dir / "none").string())),
              "Photos database not found at: " + (dir / "none" / "database" / "Photos.sqlite").string());
}

}  // namespace
}  // namespace dupliscope
