// Catalogs made to harm: tables replaced by views that never end, joins that multiply rows, sorts
// without end. Each reading must end within seconds with a text that says why, answer a cancel at
// once, and never fill the disk with SQLite's hidden temporary files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <variant>
#include <algorithm>
#include <fstream>
#include <vector>

#include "catalog_fixtures.hpp"
#include "engine/core/scan_cancel.hpp"
#include "library/extract_paths.hpp"
#include "library/lightroom_reader.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

using testing::make_lightroom_catalog;
using testing::make_sqlite;
using testing::q;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

// A view that counts up without end and sorts what it counted: the shape that ran forever and
// grew a hidden temporary file until the disk was full.
std::string endless_view(const std::string& name, const std::string& columns, const std::string& values) {
    return "CREATE VIEW " + name + "(" + columns +
           ") AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT " + values +
           " FROM r ORDER BY n DESC;";
}

constexpr const char* kRoots = "CREATE TABLE AgLibraryRootFolder (id_local INTEGER PRIMARY KEY, absolutePath);"
                               "INSERT INTO AgLibraryRootFolder VALUES (1, '/p');";
constexpr const char* kFolders = "CREATE TABLE AgLibraryFolder (id_local INTEGER PRIMARY KEY, rootFolder, pathFromRoot);"
                                 "INSERT INTO AgLibraryFolder VALUES (1, 1, 'a');";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each reader meets, in place of a table it reads, a view (or a virtual table), and answers within
// seconds: as a statement on a missing table would fail, or passing on to the next table it knows.
TEST(HostileCatalog, ViewsAndVirtualTablesInPlaceOfTablesAreRefused) {
    TempDir dir;
    const auto root = dir.path().string();
    make_sqlite(dir / "classic_file.lrcat",
                std::string(kRoots) + kFolders +
                    endless_view("AgLibraryFile", "id_local, folder, baseName, extension", "n, 1, 'x' || n, 'jpg'"));
    make_sqlite(dir / "classic_root.lrcat",
                std::string(kFolders) +
                    "CREATE TABLE AgLibraryFile (id_local INTEGER PRIMARY KEY, folder, baseName, extension);"
                    "INSERT INTO AgLibraryFile VALUES (1, 1, 'x', 'jpg');" +
                    endless_view("AgLibraryRootFolder", "id_local, absolutePath", "1, '/p' || n"));
    make_sqlite(dir / "classic_virtual.lrcat",
                std::string(kRoots) + kFolders +
                    "CREATE VIRTUAL TABLE AgLibraryFile USING fts5(id_local, folder, baseName, extension);");
    // The cache's first table is a view: the reader goes on to the next table it knows.
    make_sqlite(dir / "cc" / "lightroom.db",
                endless_view("photos", "localPath", "'/v/' || n || '.jpg'") +
                    "CREATE TABLE assets (path); INSERT INTO assets VALUES ('/cc/a.jpg');");
    make_sqlite(dir / "photos" / "database" / "Photos.sqlite",
                endless_view("ZGENERICASSET", "ZDIRECTORY, ZFILENAME, ZTRASHEDSTATE, ZKIND", "'A', n || '.jpg', 0, 0") +
                    endless_view("ZASSET", "ZDIRECTORY, ZFILENAME, ZTRASHEDSTATE, ZKIND", "'A', n || '.jpg', 0, 0") +
                    "CREATE TABLE RKMaster (imagePath, isInTrash); INSERT INTO RKMaster VALUES ('m.jpg', 0);");
    make_sqlite(dir / "shared" / "shared.sqlite",
                endless_view("mediaFolder", "FolderId, Path, IsLibraryFolder", "n, '/f' || n, 1"));
    make_sqlite(dir / "media" / "MediaDb.v1.sqlite",
                "CREATE TABLE Item (x);" + endless_view("Folder", "Folder_Path", "'/f' || n"));
    make_sqlite(dir / "media_virtual" / "MediaDb.v1.sqlite",
                "CREATE VIRTUAL TABLE Item USING fts5(x); CREATE TABLE Folder (Folder_Path);"
                "INSERT INTO Folder VALUES ('/nowhere');");

    const std::string bad_format = ". The catalog format may be incompatible or corrupted.";
    struct Case {
        LibraryType type;
        std::string path;
        bool answers_paths;
        std::string expected;  // the one path, or the error text
    };
    const std::vector<Case> cases = {
        {LibraryType::lightroom_classic, root + "/classic_file.lrcat", false,
         "Failed to query Lightroom catalog. Error: AgLibraryFile is a view, not a table" + bad_format},
        {LibraryType::lightroom_classic, root + "/classic_root.lrcat", false,
         "Failed to query Lightroom catalog. Error: AgLibraryRootFolder is a view, not a table" + bad_format},
        {LibraryType::lightroom_classic, root + "/classic_virtual.lrcat", false,
         "Failed to query Lightroom catalog. Error: AgLibraryFile is a virtual table, not a table" + bad_format},
        {LibraryType::lightroom_cc, root + "/cc", true, "/cc/a.jpg"},
        {LibraryType::photos_app, root + "/photos", true, root + "/photos/Masters/m.jpg"},
        {LibraryType::windows_photos, root + "/shared", false,
         "Failed to query mediaFolder table: mediaFolder is a view, not a table"},
        {LibraryType::windows_photos, root + "/media", false,
         "Windows Photos database has unexpected structure. Expected 'Item' and 'Folder' tables. Found "
         "tables: Item. Photo-related: [\"Item\"]. Database: " +
             root + "/media/MediaDb.v1.sqlite"},
        {LibraryType::windows_photos, root + "/media_virtual", false,
         "Windows Photos database has unexpected structure. Expected 'Item' and 'Folder' tables. Found "
         "tables: Folder, Item, Item_config, Item_content, Item_data, Item_docsize, Item_idx. Photo-related: "
         "[\"Item\", \"Item_config\", \"Item_content\", \"Item_data\", \"Item_docsize\", \"Item_idx\"]. "
         "Database: " +
             root + "/media_virtual/MediaDb.v1.sqlite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto start = Clock::now();
        const auto read = extract_library_paths(c.type, c.path);
        EXPECT_LT(seconds_since(start), 5.0);
        if (c.answers_paths) {
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(*read, PathList{c.expected});
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), c.expected);
        }
    }
}

// Tables whose ids repeat make the classic statement's join produce 16 million rows (none of them
// a photo: the root folder has no path). Far more work than any genuine catalog needs.
std::filesystem::path make_multiplying_catalog(const TempDir& dir) {
    const auto catalog = dir / "multiplying.lrcat";
    make_sqlite(catalog,
                "CREATE TABLE AgLibraryRootFolder (id_local, absolutePath);"
                "CREATE TABLE AgLibraryFolder (id_local, rootFolder, pathFromRoot);"
                "CREATE TABLE AgLibraryFile (id_local, folder, baseName, extension);"
                "INSERT INTO AgLibraryRootFolder VALUES (1, NULL);"
                "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 4000) "
                "INSERT INTO AgLibraryFolder SELECT 1, 1, 'a' FROM r;"
                "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 4000) "
                "INSERT INTO AgLibraryFile SELECT n, 1, 'x', 'jpg' FROM r;");
    return catalog;
}

TEST(HostileCatalog, EndlessWorkStopsWithATextThatSaysWhy) {
    TempDir dir;
    const auto catalog = make_multiplying_catalog(dir).string();
    const auto start = Clock::now();
    const auto read = read_lightroom_catalog(catalog);
    // The budget is counted in steps, not time: the bound is generous for a machine under load.
    EXPECT_LT(seconds_since(start), 30.0);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(),
              "Reading the catalog was stopped: it asks for far more work than a photo catalog of any size "
              "needs. The file may be damaged or not a photo catalog: " +
                  catalog);
}

// A cancel that arrives while a catalog is read stops it at once; a cancel left raised by an
// earlier scan (listing a catalog does not lower it) does not stop a reading that starts later.
TEST(HostileCatalog, CancelDuringTheReadStopsIt) {
    TempDir dir;
    const auto catalog = make_multiplying_catalog(dir).string();
    set_scan_cancelled(false);
    auto reading = std::async(std::launch::async, [&] { return read_lightroom_catalog(catalog); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto cancelled_at = Clock::now();
    set_scan_cancelled(true);
    const auto read = reading.get();
    EXPECT_LT(seconds_since(cancelled_at), 5.0);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "CANCELLED");

    // Still raised from the cancel above.
    make_lightroom_catalog(dir / "small.lrcat", "/p", "a", {"'x', 'jpg'"});
    const auto later = read_lightroom_catalog((dir / "small.lrcat").string());
    set_scan_cancelled(false);
    ASSERT_TRUE(later.has_value()) << later.error();
    EXPECT_EQ(*later, PathList{"/p/a/x.jpg"});
}

// Bytes of the files this process holds open in `folder`, deleted ones included (SQLite unlinks
// its temporary files as soon as it opens them, so only the open descriptors show them).
uintmax_t open_bytes_in(const std::filesystem::path& folder) {
    uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const auto target = std::filesystem::read_symlink(fd.path(), ec);
        if (ec || !target.string().starts_with(folder.string())) continue;
        struct stat info {};
        if (::stat(fd.path().c_str(), &info) == 0) bytes += static_cast<uintmax_t>(info.st_size);
    }
    return bytes;
}

// A sort without end over a catalog connection: SQLite would spill it to a hidden temporary file
// that grows until the disk is full. It stays in memory, where the guard stops it.
TEST(HostileCatalog, EndlessSortNeverWritesTemporaryFiles) {
    TempDir dir;
    const auto temp = dir / "sqlite-temp";
    std::filesystem::create_directories(temp);
    make_lightroom_catalog(dir / "c.lrcat", "/p", "a", {"'x', 'jpg'"});
    // SQLite's own temporary folder for this test, so its files can be watched.
    char* const previous = sqlite3_temp_directory;
    sqlite3_temp_directory = sqlite3_mprintf("%s", temp.c_str());

    auto db = open_catalog_db((dir / "c.lrcat").string());
    ASSERT_TRUE(db.has_value()) << db.error();
    auto rows = db->prepare(
        "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
        "SELECT n, zeroblob(200) FROM r ORDER BY n DESC");
    ASSERT_TRUE(rows.has_value()) << rows.error();
    std::atomic<bool> done{false};
    uintmax_t most = 0;
    std::thread watch([&] {
        while (!done) {
            most = std::max(most, open_bytes_in(temp));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto start = Clock::now();
    const auto step = rows->step();
    const double took = seconds_since(start);
    done = true;
    watch.join();
    sqlite3_free(sqlite3_temp_directory);
    sqlite3_temp_directory = previous;

    EXPECT_FALSE(step.has_value());
    ASSERT_TRUE(db->stopped().has_value());
    EXPECT_TRUE(db->stopped()->starts_with("Reading the catalog was stopped: it asks for far more "));
    EXPECT_LT(took, 30.0);
    EXPECT_EQ(most, 0u);
}

}  // namespace
}  // namespace dupliscope

namespace dupliscope {
namespace {

// "text" || ... in SQL: `count` copies of `letter`, built by SQLite while the fixture is written.
std::string repeated(char letter, int count) {
    return "replace(hex(zeroblob(" + std::to_string(count / 2) + ")), '00', '" + std::string(1, letter) +
           "')";
}

// Shapes made of a few KB that once held a reading for minutes or listed what is not a photo: a
// column computed from megabyte texts, megabyte texts where paths belong, a NUL that cuts a name
// short, one folder named in thousands of spellings. Each reading ends within seconds and lists
// photos only, each once.
TEST(HostileCatalog, ShapesOfOutsideTextsStayBoundedAndListOnlyPhotos) {
    TempDir dir;
    const auto root = dir.path().string();
    const std::string pictures = root + "/pictures";
    std::filesystem::create_directories(pictures);
    for (const char* name : {"a.jpg", "b.png", "notes.txt"}) {
        std::ofstream(pictures + "/" + name) << "x";
    }
    const std::string big = repeated('a', 1 << 20);
    const std::string needle = repeated('a', 1 << 19) + " || 'b'";
    const std::string files =
        "CREATE TABLE AgLibraryRootFolder (id_local INTEGER PRIMARY KEY, absolutePath);"
        "INSERT INTO AgLibraryRootFolder VALUES (1, " +
        q(pictures) +
        ");"
        "CREATE TABLE AgLibraryFolder (id_local INTEGER PRIMARY KEY, rootFolder, pathFromRoot);"
        "INSERT INTO AgLibraryFolder VALUES (1, 1, '');";
    // Each row's name asks SQLite for a search that takes seconds in one instruction. The column is
    // added after the rows, which SQLite would otherwise compute while writing them.
    const std::string computed_name =
        "ALTER TABLE AgLibraryFile ADD COLUMN baseName AS ('a' || substr(instr(hay, "
        "needle), 0, 0));";
    make_sqlite(
        dir / "computed.lrcat",
        files +
            "CREATE TABLE AgLibraryFile (id_local INTEGER PRIMARY KEY, folder, hay, needle, extension);"
            "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 12) "
            "INSERT INTO AgLibraryFile (folder, hay, needle, extension) SELECT 1, " +
            big + ", " + needle + ", 'jpg' FROM r;" + computed_name);
    // Stored when written, read like any value: nothing to refuse.
    make_sqlite(dir / "stored.lrcat",
                files +
                    "CREATE TABLE AgLibraryFile (id_local INTEGER PRIMARY KEY, folder, stem, "
                    "baseName AS (stem) STORED, extension);"
                    "INSERT INTO AgLibraryFile (folder, stem, extension) VALUES (1, 'a', 'jpg');");
    make_sqlite(dir / "computed_folder" / "MediaDb.v1.sqlite",
                "CREATE TABLE Item (x); CREATE TABLE Folder (hay, needle);"
                "INSERT INTO Folder (hay, needle) VALUES (" +
                    big + ", " + needle +
                    ");"
                    "ALTER TABLE Folder ADD COLUMN Folder_Path AS (" +
                    q(pictures) + " || substr(instr(hay, needle), 0, 0));");
    make_sqlite(dir / "nul.lrcat",
                files +
                    "CREATE TABLE AgLibraryFile (id_local INTEGER PRIMARY KEY, folder, baseName, extension);"
                    "INSERT INTO AgLibraryFile (folder, baseName, extension) VALUES "
                    "(1, 'notes.txt' || char(0) || 'a', 'jpg'), (1, 'notes.txt', 'jpg' || char(0)), "
                    "(1, 'a', 'jpg'), (1, 'b', 'png');");
    make_sqlite(dir / "nul_cc" / "lightroom.db",
                "CREATE TABLE photos (localPath); INSERT INTO photos VALUES (" + q(pictures) +
                    " || '/notes.txt' || char(0) || '.jpg'), (" + q(pictures + "/a.jpg") + ");");
    // Megabyte texts where the readers expect paths: the reading ends at the row that holds one.
    make_sqlite(dir / "long_texts.lrcat",
                files + "INSERT INTO AgLibraryRootFolder VALUES (2, " + big +
                    ");"
                    "INSERT INTO AgLibraryFolder VALUES (2, 2, " +
                    big +
                    ");"
                    "CREATE TABLE AgLibraryFile (id_local INTEGER PRIMARY KEY, folder, baseName, extension);"
                    "INSERT INTO AgLibraryFile (folder, baseName, extension) VALUES (1, 'a', 'jpg'), "
                    "(2, 'b', 'jpg'), (1, " +
                    big + ", 'jpg'), (1, 'b', " + big + ");");
    make_sqlite(dir / "long_photos" / "database" / "Photos.sqlite",
                "CREATE TABLE ZASSET (ZDIRECTORY, ZFILENAME, ZTRASHEDSTATE, ZKIND);"
                "INSERT INTO ZASSET VALUES (" +
                    big + ", 'x.jpg', 0, 0), ('A', " + big + " || '.jpg', 0, 0);");
    // One folder in thousands of spellings: "/.", "//" and a trailing "/." padding it.
    std::string spellings = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 3000) ";
    make_sqlite(dir / "padded" / "shared.sqlite",
                "CREATE TABLE mediaFolder (FolderId INTEGER, Path, IsLibraryFolder INTEGER);" + spellings +
                    "INSERT INTO mediaFolder SELECT n, " + q(pictures) +
                    " || replace(hex(zeroblob(n % 250)), '00', '/.') || substr('//', 1, n % 3), 1 FROM r;");
    make_sqlite(dir / "padded_media" / "MediaDb.v1.sqlite",
                "CREATE TABLE Item (x); CREATE TABLE Folder (Folder_Path);" + spellings +
                    "INSERT INTO Folder SELECT " + q(root) +
                    " || replace(hex(zeroblob(n % 250)), '00', '/./') || "
                    "'pictures' || substr('/.//', 1, n % 5) FROM r;");

    const std::string a = pictures + "/a.jpg", b = pictures + "/b.png";
    const std::string bad_format = ". The catalog format may be incompatible or corrupted.";
    struct Case {
        LibraryType type;
        std::string path;
        std::variant<PathList, std::string> expected;  // the paths, or the error text
    };
    const std::vector<Case> cases = {
        {LibraryType::lightroom_classic, root + "/computed.lrcat",
         "Failed to query Lightroom catalog. Error: AgLibraryFile has columns computed while it is read, not "
         "a "
         "plain table" +
             bad_format},
        {LibraryType::lightroom_classic, root + "/stored.lrcat", PathList{a}},
        {LibraryType::windows_photos, root + "/computed_folder",
         "Windows Photos database has unexpected structure. Expected 'Item' and 'Folder' tables. Found "
         "tables: "
         "Folder, Item. Photo-related: [\"Item\"]. Database: " +
             root + "/computed_folder/MediaDb.v1.sqlite"},
        {LibraryType::lightroom_classic, root + "/nul.lrcat", PathList{a, b}},
        {LibraryType::lightroom_cc, root + "/nul_cc", PathList{a}},
        {LibraryType::lightroom_classic, root + "/long_texts.lrcat", PathList{a}},
        {LibraryType::photos_app, root + "/long_photos",
         "No photos found. The Photos library format may be unsupported for this macOS version."},
        {LibraryType::windows_photos, root + "/padded", PathList{a, b}},
        {LibraryType::windows_photos, root + "/padded_media", PathList{a, b}},
    };
    set_scan_cancelled(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto start = Clock::now();
        auto read = extract_library_paths(c.type, c.path);
        EXPECT_LT(seconds_since(start), 5.0);
        if (const auto* paths = std::get_if<PathList>(&c.expected)) {
            ASSERT_TRUE(read.has_value()) << read.error();
            std::ranges::sort(*read);
            EXPECT_EQ(*read, *paths);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), std::get<std::string>(c.expected));
        }
    }
}

}  // namespace
}  // namespace dupliscope
