/*
 * Tests the commands that import photos from another program's library, list its paths and detect
 * installed libraries, by running them against small databases and photo files built in temporary
 * folders. A test writes the photos and a catalog that names them, runs the scan command, and then
 * compares its answer, the progress events it emitted and what a newly opened library holds. The
 * availability probe, the cancel flag and the thumbnail cache are shared by the whole process, so
 * the fixture sets or clears them around each test. Many cases turn on the order inside a scan:
 * arguments are checked first, then the old scan data is emptied, then the reader runs, the files
 * are verified and the photos are saved.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/command_args.hpp"
#include "app/commands_catalog.hpp"
#include "app/commands_file_actions.hpp"
#include "app/testing_context.hpp"
#include "engine/core/records_json.hpp"
#include "engine/core/scan_cancel.hpp"
#include "engine/database/group_queries.hpp"
#include "engine/database/photo_queries.hpp"
#include "engine/database/settings.hpp"
#include "engine/thumbnails/thumbnail_cache.hpp"
#include "platform/cloud_files.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

// Most columns have no declared type, so SQLite keeps the text as inserted, including the embedded
// NUL bytes one test relies on. The literals join into one script, to which the INSERT statements
// are appended.
constexpr const char* kLightroomSchema =
    "CREATE TABLE AgLibraryRootFolder (id_local INTEGER PRIMARY KEY, absolutePath);"
    "CREATE TABLE AgLibraryFolder (id_local INTEGER PRIMARY KEY, rootFolder INTEGER, pathFromRoot);"
    "CREATE TABLE AgLibraryFile (id_local INTEGER PRIMARY KEY, folder INTEGER, baseName, extension);";

// Files whose path contains "cloud" are online-only placeholders; one whose path contains "cancel"
// presses Cancel while it is being looked at.
bool test_probe(const std::string& path) {
    // The whole path is searched, folders included, so a test folder must not hold either word by
    // accident. A "cancel" file is still reported as local; pressing Cancel is only a side effect
    // of the look.
    if (path.find("cancel") != std::string::npos) set_scan_cancelled(true);
    return path.find("cloud") == std::string::npos;
}

ImageMetadata old_photo(std::string path) {
    ImageMetadata m;
    m.name = "old.jpg";
    m.path = std::move(path);
    m.size = 1;
    return m;
}

// The members are built in the order declared, and the context takes the path of `data`, so `t`
// must stay below it. Destruction runs the other way: the context goes before its folder is
// removed.
class CatalogScan : public ::testing::Test {
  protected:
    void SetUp() override {
        set_local_availability_probe(test_probe);
        thumbnail_cache().clear();
    }
    // Without this the probe and a cancel flag left set, as the cancel tests leave it, would carry
    // over into whichever test runs next in the same process.
    void TearDown() override {
        set_local_availability_probe(nullptr);
        set_scan_cancelled(false);
        thumbnail_cache().clear();
    }

    // Each call opens the library anew, so the checks see what a command left in the database and
    // not the state of an earlier connection. EXPECT is used because ASSERT needs a function that
    // returns void.
    LibraryDb library() {
        auto db = open_library(t.ctx);
        EXPECT_TRUE(db.has_value()) << db.error();
        return std::move(*db);
    }

    // A previous scan's results: one photo, a similar group with its threshold, a cached thumbnail.
    void seed_previous_results() {
        auto db = library();
        // Two photos are stored, and `previous_results_intact` looks for exactly these figures: 2
        // photos, threshold 7, one group and one cached thumbnail. Change both places together.
        ASSERT_TRUE(upsert_photos(db, {old_photo("/old/a.jpg"), old_photo("/old/b.jpg")}).has_value());
        ASSERT_TRUE(save_similarity_groups(db, {{"/old/a.jpg", "/old/b.jpg"}}, 7).has_value());
        // These bytes are no image; the tests look only at how many entries the cache holds.
        thumbnail_cache().insert("/old/a.jpg", {1, 2, 3});
    }
    bool previous_results_intact() {
        auto db = library();
        // Each fallback differs from the expected value, so a query that fails counts as results
        // lost.
        return count_photos(db).value_or(-1) == 2 &&
               get_similarity_threshold(db).value_or(std::nullopt) == 7u &&
               load_similarity_groups(db).value_or(std::vector<DuplicateGroup>{}).size() == 1 &&
               thumbnail_cache().size() == 1;
    }
    bool scan_data_empty() {
        auto db = library();
        // The group members are counted apart from the groups, so rows left behind without their
        // group would show. For the threshold the fallback is 7, a value that is present, so a
        // failed read does not pass for an empty one.
        return db.query_i64("SELECT COUNT(*) FROM photos").value_or(-1) == 0 &&
               db.query_i64("SELECT COUNT(*) FROM similarity_groups").value_or(-1) == 0 &&
               db.query_i64("SELECT COUNT(*) FROM similarity_group_photos").value_or(-1) == 0 &&
               !get_similarity_threshold(db).value_or(7u).has_value() && thumbnail_cache().size() == 0;
    }

    // A Classic catalog listing `files` (paths relative to the photo folder) in this order.
    std::string catalog(const std::vector<std::string>& files) {
        const auto path = (catalogs / "Catalog.lrcat").string();
        // Every call uses the same file name. A second call in one test would otherwise meet the
        // tables of the first, and CREATE TABLE would fail.
        std::filesystem::remove(path);
        auto db = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 5000);
        EXPECT_TRUE(db.has_value());
        std::string sql = kLightroomSchema;
        sql += "INSERT INTO AgLibraryRootFolder VALUES (1, '" + photos.path().string() + "');";
        // The folder has an empty path below the root, so the files lie directly in the photo
        // folder.
        sql += "INSERT INTO AgLibraryFolder VALUES (1, 1, '');";
        for (const auto& file : files) {
            // Splits at the last dot: "gone.jpg" has it at 4 and gives "gone" and "jpg". Each name
            // needs a dot and must hold no single quote, since it is pasted into the SQL. The row
            // id is left out, so SQLite numbers the rows in list order.
            const auto dot = file.rfind('.');
            sql += "INSERT INTO AgLibraryFile (folder, baseName, extension) VALUES (1, '" +
                   file.substr(0, dot) + "', '" + file.substr(dot + 1) + "');";
        }
        EXPECT_TRUE(db->exec(sql).has_value());
        return path;
    }

    CommandResult scan(const std::string& type, const std::string& path) {
        return cmd_scan_catalog({{"libraryType", type}, {"catalogPath", path}}, t.ctx);
    }
    // Returns everything emitted since the fixture was built, so a test that compares the full
    // list should scan only once through `t.ctx`.
    std::vector<Json> progress() {
        std::vector<Json> out;
        for (const auto& e : t.emitter.events()) {
            EXPECT_EQ(e.name, "catalog-scan-progress");
            out.push_back(e.payload);
        }
        return out;
    }

    testing::TempDir data;
    testing::TempDir photos;
    testing::TempDir catalogs;
    TestingContext t{data.path()};
};

// Builds the expected payload with the same conversion to JSON, so a comparison covers every field
// at once.
Json event(const char* phase, uint64_t processed, uint64_t total, uint64_t verified, uint64_t missing,
           uint64_t cloud) {
    return to_json(CatalogScanProgress{phase, processed, total, verified, missing, cloud});
}

TEST_F(CatalogScan, ImportReplacesThePreviousResultsAndCountsMissingAndCloudFiles) {
    seed_previous_results();
    photos.write("a.jpg", "aaaa");
    photos.write("b.png", "bb");
    photos.write("cloud.jpg", "c");
    // A cancel left over from an earlier operation does not stop a new import.
    set_scan_cancelled(true);

    // Five rows give 2 photos, 1 missing and 1 cloud file; the fifth row is the second "a.jpg",
    // which adds to none of the counts.
    auto answer = scan("lightroom_classic", catalog({"a.jpg", "gone.jpg", "b.png", "cloud.jpg", "a.jpg"}));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The file listed twice is one photo.
    EXPECT_EQ(answer->dump(), R"({"images_found":2,"missing_count":1,"cloud_skipped":1})");
    // The total of 5 counts catalog rows, not distinct photos, so the last event has 5 processed
    // although 2 + 1 + 1 is 4.
    EXPECT_EQ(progress(),
              (std::vector<Json>{event("reading", 0, 0, 0, 0, 0), event("processing", 0, 5, 0, 0, 0),
                                 event("saving", 5, 5, 2, 1, 1)}));

    auto db = library();
    EXPECT_EQ(count_photos(db).value_or(-1), 2);
    auto a = get_photo_record(db, (photos / "a.jpg").string());
    // Two layers are checked: the query succeeded, and it found a row.
    ASSERT_TRUE(a.has_value() && a->has_value());
    // The size comes from the file on disk, four bytes of "aaaa"; the catalog has no column for
    // it.
    EXPECT_EQ((*a)->metadata.size, 4u);
    EXPECT_EQ((*a)->metadata.name, "a.jpg");
    EXPECT_FALSE(get_photo_record(db, "/old/a.jpg").value_or(std::nullopt).has_value());
    EXPECT_FALSE(get_similarity_threshold(db).value_or(7u).has_value());
    EXPECT_EQ(thumbnail_cache().size(), 0u);
}

// A name that holds a NUL ("notes.txt\0a" with extension "jpg") once became the path of notes.txt:
// two text files were listed as photos, grouped, and one was deleted. Such rows are passed over, and
// a delete of those files is refused.
TEST_F(CatalogScan, NamesHoldingANulNeverBecomePaths) {
    // All three files hold the same bytes, so any text file taken for a photo would be an exact
    // duplicate of the real one.
    photos.write("a.jpg", "same");
    photos.write("notes.txt", "same");
    photos.write("notes2.txt", "same");
    const auto path = (catalogs / "Catalog.lrcat").string();
    auto writer = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 5000);
    ASSERT_TRUE(writer.has_value());
    // Written by hand because the NUL must come from SQL's char(0). Read as a C string, the first
    // row would end at "notes.txt" and the second at "notes2.txt". The third row is ordinary and
    // shows that the rest of the catalog is still read.
    ASSERT_TRUE(writer
                    ->exec(std::string(kLightroomSchema) + "INSERT INTO AgLibraryRootFolder VALUES (1, '" +
                           photos.path().string() +
                           "');"
                           "INSERT INTO AgLibraryFolder VALUES (1, 1, '');"
                           "INSERT INTO AgLibraryFile (folder, baseName, extension) VALUES "
                           "(1, 'notes.txt' || char(0) || 'a', 'jpg'), (1, 'notes2', 'txt' || "
                           "char(0) || 'jpg'), (1, 'a', 'jpg');")
                    .has_value());

    auto answer = scan("lightroom_classic", path);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The two rows passed over are not counted as missing either.
    EXPECT_EQ(answer->dump(), R"({"images_found":1,"missing_count":0,"cloud_skipped":0})");
    auto db = library();
    EXPECT_EQ(db.query_i64("SELECT COUNT(*) FROM photos WHERE path NOT LIKE '%.jpg'").value_or(-1), 0);

    Json targets = Json::array({(photos / "notes.txt").string(), (photos / "notes2.txt").string()});
    auto removed = cmd_delete_files({{"paths", targets}, {"permanent", true}}, t.ctx);
    ASSERT_FALSE(removed.has_value());
    EXPECT_TRUE(std::filesystem::exists(photos / "notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(photos / "notes2.txt"));
    EXPECT_TRUE(std::filesystem::exists(photos / "a.jpg"));
}

// Rows were read, so the import succeeds with zero photos; it is a catalog without a single photo
// row that answers an error.
TEST_F(CatalogScan, CatalogWhoseFilesAreAllGoneStoresNothing) {
    auto answer = scan("lightroom_classic", catalog({"x.jpg", "y.jpg"}));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->dump(), R"({"images_found":0,"missing_count":2,"cloud_skipped":0})");
    EXPECT_EQ(progress().back(), event("saving", 2, 2, 0, 2, 0));
    auto db = library();
    EXPECT_EQ(count_photos(db).value_or(-1), 0);
}

TEST_F(CatalogScan, UnknownKindOrMissingArgumentIsRefusedBeforeAnythingIsCleared) {
    seed_previous_results();
    const auto path = catalog({"a.jpg"});
    // Kinds are matched exactly: a change of case, an empty text and a space before or after are
    // each refused, and the error repeats the text unchanged.
    for (const char* type : {"Lightroom_Classic", "", " photos_app", "windows_photos "}) {
        SCOPED_TRACE(type);
        auto answer = scan(type, path);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), std::string("Unknown library type: ") + type);
    }
    // Arguments that are absent or of the wrong JSON type throw, whereas an unknown kind comes
    // back as an error answer.
    EXPECT_THROW(cmd_scan_catalog({{"libraryType", "lightroom_classic"}}, t.ctx), InvalidArgument);
    EXPECT_THROW(cmd_scan_catalog({{"libraryType", 1}, {"catalogPath", path}}, t.ctx), InvalidArgument);
    EXPECT_THROW(cmd_scan_catalog({{"catalogPath", path}}, t.ctx), InvalidArgument);
    EXPECT_TRUE(previous_results_intact());
    EXPECT_TRUE(t.emitter.events().empty());
}

TEST_F(CatalogScan, ReaderFailuresAnswerTheirTextAfterTheScanDataWasEmptied) {
    const auto missing = (catalogs / "none.lrcat").string();
    struct Case {
        const char* type;
        std::string path;
        std::string error;
    };
    // The middle entry writes its catalog while this list is built. The first names a different
    // file, which therefore stays absent.
    const std::vector<Case> cases = {
        {"lightroom_classic", missing, "Lightroom catalog not found: " + missing},
        {"lightroom_classic", catalog({"notes.txt"}),
         "No photos found in Lightroom catalog. The catalog may be empty or use an unsupported format."},
        {"lightroom_cc", catalogs.path().string() + "/none",
         "Lightroom CC database not found. Make sure Lightroom CC is installed and has synced photos "
         "locally."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The scan of the previous round emptied the library, so it is filled again; otherwise the
        // check for emptiness would prove nothing.
        seed_previous_results();
        // A recorder for each round keeps its events apart, while the shared data folder lets
        // `library()` open the database this scan used.
        RecordingEmitter events;
        CommandContext ctx{events, nullptr, t.ctx.data_dir};
        auto answer = cmd_scan_catalog({{"libraryType", c.type}, {"catalogPath", c.path}}, ctx);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_TRUE(scan_data_empty());
        ASSERT_EQ(events.events().size(), 1u);
        EXPECT_EQ(events.events()[0].payload, event("reading", 0, 0, 0, 0, 0));
    }
}

// The first file has already passed when the probe sets the flag at the second, yet it is not
// stored. The old results are gone too, as they were emptied before verification began.
TEST_F(CatalogScan, CancelWhileVerifyingStoresNothing) {
    seed_previous_results();
    photos.write("a.jpg", "a");
    photos.write("cancel.jpg", "c");
    auto answer = scan("lightroom_classic", catalog({"a.jpg", "cancel.jpg"}));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "CANCELLED");
    EXPECT_TRUE(scan_data_empty());
    EXPECT_EQ(progress().size(), 2u);  // reading, processing
    EXPECT_TRUE(is_scan_cancelled());  // stays set until the next scan or reset
}

TEST_F(CatalogScan, CancelWhileReadingTakesEffectWhenTheReaderHasAnswered) {
    // The Windows Photos reader walks its library folders to the end whatever the flag says.
    photos.write("lib/cancel.jpg", "c");
    photos.write("lib/b.jpg", "b");
    auto db = Connection::open((catalogs / "shared.sqlite").string(),
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 0);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(
        db->exec("CREATE TABLE mediaFolder (FolderId, Path, IsLibraryFolder); INSERT INTO mediaFolder "
                 "VALUES (1, '" +
                 (photos / "lib").string() + "', 1);")
            .has_value());

    // This kind takes the folder that holds the database, not the database file.
    auto answer = scan("windows_photos", catalogs.path().string());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "CANCELLED");
    // No "processing" event follows, so the flag is noticed between the reader's answer and the
    // start of verification.
    EXPECT_EQ(progress(), std::vector<Json>{event("reading", 0, 0, 0, 0, 0)});
}

TEST_F(CatalogScan, StoreFailureAnswersTheDatabaseTextAndKeepsNothing) {
    {
        // A trigger is stored in the database file, so it also binds the connection the scan opens
        // later. It refuses inserts only, and emptying the old data still works.
        auto db = library();
        ASSERT_TRUE(
            db.exec("CREATE TRIGGER refuse BEFORE INSERT ON photos BEGIN SELECT RAISE(FAIL, 'no room'); END")
                .has_value());
    }
    photos.write("a.jpg", "a");
    auto answer = scan("lightroom_classic", catalog({"a.jpg"}));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "no room");
    EXPECT_EQ(library().query_i64("SELECT COUNT(*) FROM photos").value_or(-1), 0);
}

TEST_F(CatalogScan, ExtractCommandAnswersPathsAndCountOrTheReaderText) {
    photos.write("a.jpg", "a");
    // "b.NEF" is never written to disk but is still listed, with its case kept: this command does
    // not check that files exist. "c.xmp" is dropped as not being a photo.
    const auto path = catalog({"a.jpg", "b.NEF", "c.xmp"});
    auto answer =
        cmd_extract_library_paths_command({{"libraryType", "lightroom_classic"}, {"path", path}}, t.ctx);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer,
              (Json{{"paths", {(photos / "a.jpg").string(), (photos / "b.NEF").string()}}, {"count", 2}}));

    const auto missing = (catalogs / "x.lrcat").string();
    answer =
        cmd_extract_library_paths_command({{"libraryType", "lightroom_classic"}, {"path", missing}}, t.ctx);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Lightroom catalog not found: " + missing);

    // Unlike the scan command, this one throws for an unknown kind.
    EXPECT_THROW(cmd_extract_library_paths_command({{"libraryType", "LIGHTROOM_CC"}, {"path", path}}, t.ctx),
                 InvalidArgument);
    EXPECT_THROW(cmd_extract_library_paths_command({{"libraryType", "lightroom_cc"}}, t.ctx),
                 InvalidArgument);
    EXPECT_TRUE(t.emitter.events().empty());
    EXPECT_FALSE(std::filesystem::exists(data / "library.db"));  // the library is not opened
}

// Points APPDATA, LOCALAPPDATA and USERPROFILE at one folder, and restores them afterwards.
class UserFoldersAt {
  public:
    explicit UserFoldersAt(const std::string& folder) {
        for (const char* name : kNames) {
            const char* old = std::getenv(name);
            // The value is copied before setenv, which may invalidate the pointer from getenv. A
            // variable that was unset is kept as nullopt, so it is later removed and not set to an
            // empty text.
            saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name, folder.c_str(), 1);
        }
    }
    ~UserFoldersAt() {
        // Entry i of `saved_` belongs to entry i of `kNames`, as the constructor filled it in that
        // order.
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i]) {
                ::setenv(kNames[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(kNames[i]);
            }
        }
    }

  private:
    static constexpr const char* kNames[] = {"APPDATA", "LOCALAPPDATA", "USERPROFILE"};
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(CatalogScan, DetectCommandWritesTheLibrariesOrFailsOnAPathThatIsNotUtf8) {
    UserFoldersAt user(catalogs.path().string());
    auto answer = cmd_detect_libraries_command(Json::object(), t.ctx);
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ((*answer)["libraries"].size(), 3u);
    EXPECT_EQ((*answer)["libraries"][1].dump(),
              R"({"library_type":"lightroom_cc","name":"Adobe Lightroom CC","path":")" +
                  catalogs.path().string() +
                  R"(/Adobe/Lightroom CC","photo_count":null,"detected":false,"platform":"windows"})");

    // The byte FF occurs in no valid UTF-8 text, and JSON text must be UTF-8. The call above
    // succeeded with the same folders, so this one file name is what makes the writing throw.
    catalogs.write("Adobe/Lightroom/Bad\xFF.lrcat", "");
    EXPECT_THROW(cmd_detect_libraries_command(Json::object(), t.ctx), JsonWriteError);
}

}  // namespace
}  // namespace dupliscope
