/*
 * Checks how a library database behaves at its lowest level, working on real SQLite files in
 * temporary folders that each test makes for itself. The first tests prepare a file, or leave it
 * absent, and pass it through open_library_db to see which schema, data or error comes out. Later
 * ones use a freshly opened library to examine cascading deletes, column readers, rollback and
 * stored settings. Where a test prepares or reopens a file, the first connection lives in an inner
 * block, so it is closed before the next open.
 */
#include <gtest/gtest.h>

#include "engine/database/library_db.hpp"
#include "engine/database/settings.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

using testing::TempDir;

// Lists schema objects in name order, so the result can be compared with a fixed list. The NOT
// LIKE filter leaves out SQLite's own objects, such as the automatic indexes behind UNIQUE
// columns, which the expected lists don't mention. The type is pasted into the SQL text, so pass a
// literal such as "table" or "index".
std::vector<std::string> names_of(LibraryDb& db, const char* type) {
    auto stmt = db.prepare(std::string("SELECT name FROM sqlite_master WHERE type = '") + type +
                           "' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(*stmt->read_text(0));
    return out;
}

// Sorting by cid gives the columns in table order. A column added by ALTER TABLE goes to the end,
// so the result shows the order as well as the presence of columns.
std::vector<std::string> columns_of(LibraryDb& db, const std::string& table) {
    auto stmt = db.prepare("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(*stmt->read_text(0));
    return out;
}

TEST(LibraryDb, FreshFileGetsEveryTableAndIndexAndReopensUnchanged) {
    TempDir dir;
    const auto path = (dir / "library.db").string();
    {
        auto db = open_library_db(path);
        ASSERT_TRUE(db) << db.error();
        EXPECT_EQ(names_of(*db, "table"),
                  (std::vector<std::string>{"action_history", "photos", "scan_metadata", "settings",
                                            "similarity_group_photos", "similarity_groups", "similarity_pairs"}));
        EXPECT_EQ(names_of(*db, "index"), (std::vector<std::string>{"idx_sgp_group", "idx_sgp_photo",
                                                                    "idx_sim_distance", "idx_sim_photo_a",
                                                                    "idx_sim_photo_b"}));
        // SQLite keeps this switch per connection and not in the file, so each open has to turn it
        // on. The cascade test below depends on it.
        EXPECT_EQ(*db->query_i64("PRAGMA foreign_keys"), 1);
    }
    auto again = open_library_db(path);
    ASSERT_TRUE(again) << again.error();
    // Twelve is the full column list spelled out in the next test; a second open must neither add
    // nor drop one.
    EXPECT_EQ(columns_of(*again, "photos").size(), 12u);
}

TEST(LibraryDb, OldShapedTablesGainTheirColumns) {
    TempDir dir;
    const auto path = (dir / "library.db").string();
    {
        // A bare Connection runs no schema setup, so the tables can be created in their older
        // shape, with a row in each to show that existing data survives.
        auto raw = Connection::open(path, kLibraryOpenFlags, kBusyTimeoutMs);
        ASSERT_TRUE(raw->exec("CREATE TABLE photos (id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT NULL, "
                              "name TEXT NOT NULL, size INTEGER);"
                              "INSERT INTO photos (path, name, size) VALUES ('/a.jpg', 'a.jpg', 5);"
                              "CREATE TABLE action_history (id INTEGER PRIMARY KEY AUTOINCREMENT, action_type TEXT "
                              "NOT NULL, file_count INTEGER NOT NULL, success_count INTEGER NOT NULL, failed_count "
                              "INTEGER NOT NULL, destination TEXT, timestamp INTEGER NOT NULL);"
                              "INSERT INTO action_history (action_type, file_count, success_count, failed_count, "
                              "timestamp) VALUES ('delete', 1, 1, 0, 10);"));
    }
    auto db = open_library_db(path);
    ASSERT_TRUE(db) << db.error();
    // The four columns of the old table keep their places and the eight new ones follow.
    EXPECT_EQ(columns_of(*db, "photos"),
              (std::vector<std::string>{"id", "path", "name", "size", "date_taken", "date_created", "width", "height",
                                        "selected", "file_hash", "ahash_hex", "histogram"}));
    auto row = db->prepare("SELECT width, height, selected, date_taken, file_hash FROM photos");
    ASSERT_TRUE(*row->step());
    // This row was inserted before the columns existed. Width, height and the flag read as 0,
    // while the date and the file hash stay NULL, which means "not known" and must not be confused
    // with a value.
    EXPECT_EQ(*row->read_i64(0), 0);
    EXPECT_EQ(*row->read_i64(1), 0);
    EXPECT_EQ(*row->read_i64(2), 0);
    EXPECT_EQ(row->column_type(3), SQLITE_NULL);
    EXPECT_EQ(row->column_type(4), SQLITE_NULL);
    auto history = db->prepare("SELECT scan_type, scan_mode FROM action_history");
    ASSERT_TRUE(*history->step());
    EXPECT_EQ(history->column_type(0), SQLITE_NULL);
    EXPECT_EQ(history->column_type(1), SQLITE_NULL);
}

TEST(LibraryDb, ForeignShapedTableFailsTheOpen) {
    TempDir dir;
    const auto path = (dir / "library.db").string();
    {
        auto raw = Connection::open(path, kLibraryOpenFlags, kBusyTimeoutMs);
        // Both photo columns are there but distance is not. The open must report this instead of
        // returning a library whose queries would fail later.
        ASSERT_TRUE(raw->exec("CREATE TABLE similarity_pairs (photo_a TEXT, photo_b TEXT)"));
    }
    auto db = open_library_db(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error(), "no such column: distance");
}

// A file that is not a database is set aside and replaced by a fresh library (see
// damaged_library_test.cpp); a missing folder is still a failure.
TEST(LibraryDb, OpenFailsWhenTheFolderIsMissingAndReplacesAFileThatIsNoDatabase) {
    TempDir dir;
    EXPECT_FALSE(open_library_db((dir / "missing" / "library.db").string()));
    // 4096 bytes of 'x' carry no SQLite header, which SQLite answers with "file is not a
    // database", the reason quoted in the notice.
    dir.write("library.db", std::string(4096, 'x'));
    std::string notice;
    auto db = open_library_db((dir / "library.db").string(), [&](const std::string& text) { notice = text; });
    ASSERT_TRUE(db) << db.error();
    EXPECT_TRUE(notice.starts_with("The library file was damaged (file is not a database) and was set aside as "))
        << notice;
}

TEST(LibraryDb, DeletingAGroupCascadesToItsMembers) {
    TempDir dir;
    auto db = open_library_db((dir / "library.db").string());
    // The member rows name group 1 outright. That works because the table is new, so its first row
    // gets id 1, and the group must come first or the foreign key would refuse its members.
    ASSERT_TRUE(db->exec("INSERT INTO similarity_groups (threshold, photo_count) VALUES (5, 2);"
                         "INSERT INTO similarity_group_photos VALUES (1, '/a'), (1, '/b');"
                         "DELETE FROM similarity_groups WHERE id = 1;"));
    EXPECT_EQ(*db->query_i64("SELECT COUNT(*) FROM similarity_group_photos"), 0);
}

TEST(LibraryDb, ColumnReadersAnswerTheirErrorTexts) {
    TempDir dir;
    auto db = open_library_db((dir / "library.db").string());
    // One row holds a value for each failure: 4294967296 is 2^32, one more than a uint32_t can
    // hold, and the single byte ff is never valid UTF-8.
    auto stmt = db->prepare("SELECT NULL AS n, -1 AS neg, 4294967296 AS big, CAST(x'ff' AS TEXT) AS bad, 2 AS two");
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->read_text(0).error(), "Invalid column type Null at index: 0, name: n");
    EXPECT_EQ(stmt->read_u64(1).error(), "Integer -1 out of range at index 1");
    EXPECT_EQ(stmt->read_u32(2).error(), "Integer 4294967296 out of range at index 2");
    EXPECT_EQ(stmt->read_text(3).error(),
              "Conversion error from type Text at index: 3, invalid utf-8 sequence of 1 bytes from index 0");
    // A stored 2 reads as false without an error; the flag is not a plain "non-zero" test.
    EXPECT_EQ(*stmt->read_flag(4), false);
    EXPECT_EQ(*stmt->read_optional_u64(0), std::nullopt);
    // SQLite integers are signed 64-bit, so 2^63 is one too large. The statement has no parameter
    // at all, yet the range text comes back, so the value is checked before SQLite is asked to
    // bind it.
    EXPECT_EQ(stmt->bind_u64(1, uint64_t{1} << 63).error(), "out of range integral type conversion attempted");
}

TEST(LibraryDb, FailedBatchLeavesNothingBehind) {
    TempDir dir;
    auto db = open_library_db((dir / "library.db").string());
    // The first insert succeeds and the second breaks the unique key. Returning the error from the
    // callback is what makes in_transaction roll back, so the row for the first insert has to
    // vanish too.
    auto r = in_transaction(*db, [&]() -> DbResult<int> {
        if (auto ok = db->exec("INSERT INTO settings VALUES ('a', '1')"); !ok) return std::unexpected(ok.error());
        if (auto ok = db->exec("INSERT INTO settings VALUES ('a', '2')"); !ok) return std::unexpected(ok.error());
        return 2;
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "UNIQUE constraint failed: settings.key");
    EXPECT_FALSE(db->in_transaction());
    EXPECT_EQ(*db->query_i64("SELECT COUNT(*) FROM settings"), 0);
}

TEST(Settings, ExcludedPathsRoundTripAndBadStoredValues) {
    TempDir dir;
    auto db = open_library_db((dir / "library.db").string());
    EXPECT_TRUE(load_excluded_paths(*db)->empty());
    ASSERT_TRUE(save_excluded_paths(*db, {"a\\b", "*.tmp"}));
    // Saving the same list again must replace the row, which the count of 1 below confirms.
    ASSERT_TRUE(save_excluded_paths(*db, {"a\\b", "*.tmp"}));
    // The outer star opens the result and the inner one the optional setting. The value is JSON
    // text, so the single backslash of a\b is stored doubled and becomes single again on loading.
    EXPECT_EQ(**get_setting(*db, kExcludedPathsKey), R"(["a\\b","*.tmp"])");
    EXPECT_EQ(*load_excluded_paths(*db), (std::vector<std::string>{"a\\b", "*.tmp"}));
    EXPECT_EQ(*db->query_i64("SELECT COUNT(*) FROM settings"), 1);

    // An empty list is stored as "[]" and the row is not removed.
    ASSERT_TRUE(save_excluded_paths(*db, {}));
    EXPECT_EQ(**get_setting(*db, kExcludedPathsKey), "[]");
    // In turn: an array whose item is no string, text that is not JSON, a valid array with text
    // behind it, and an object. Each must give an error, since reading it as an empty list would
    // silently drop the user's exclusions.
    for (const char* bad : {"[1]", "word", "[\"a\"] x", "{\"a\":1}"}) {
        ASSERT_TRUE(set_setting(*db, kExcludedPathsKey, bad));
        auto loaded = load_excluded_paths(*db);
        ASSERT_FALSE(loaded) << bad;
        EXPECT_TRUE(loaded.error().starts_with("Invalid parameter name: ")) << loaded.error();
    }
}

// Accepted are digits with an optional plus sign and leading zeros, up to 4294967295. Spaces, a
// minus sign, a fraction, a lone plus and the first value past 32 bits give no threshold instead
// of a clipped one.
TEST(Settings, ThresholdTextParsing) {
    const std::pair<const char*, std::optional<uint32_t>> cases[] = {
        {"9", 9},      {"+9", 9},         {"009", 9},           {"0", 0},
        {"", {}},      {"-1", {}},        {" 9", {}},           {"9 ", {}},
        {"9.0", {}},   {"4294967296", {}}, {"4294967295", 4294967295u}, {"+", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_threshold_text(text), expected) << text;

    TempDir dir;
    auto db = open_library_db((dir / "library.db").string());
    // A threshold never set reads as nullopt, which callers can tell from a stored 0.
    EXPECT_EQ(*get_similarity_threshold(*db), std::nullopt);
    ASSERT_TRUE(set_similarity_threshold(*db, 0));
    ASSERT_TRUE(set_similarity_threshold(*db, 7));
    EXPECT_EQ(**get_setting(*db, kSimilarityThresholdKey), "7");
    EXPECT_EQ(*get_similarity_threshold(*db), 7u);
}

// SQLite numbers its parameters from 1. The placeholders depend on how many items there are and
// not on their values: ids 4 and 5 give ?1 and ?2.
TEST(Placeholders, NumberedFromOne) {
    const std::vector<std::string> three{"a", "b", "c"};
    EXPECT_EQ(make_placeholders(three), (std::vector<std::string>{"?1", "?2", "?3"}));
    EXPECT_TRUE(make_placeholders({}).empty());
    const std::vector<int64_t> ids{4, 5};
    EXPECT_EQ(make_id_placeholders(ids), (std::vector<std::string>{"?1", "?2"}));
    EXPECT_EQ(joined_placeholders(3), "?1,?2,?3");
}

TEST(CollectGroupIds, SkipsUnreadableRows) {
    TempDir dir;
    auto db = open_library_db((dir / "library.db").string());
    auto rows = db->prepare("SELECT 1 UNION ALL SELECT 'x' UNION ALL SELECT 3");
    // The text 'x' cannot be read as an integer, so its row is passed over, and reading goes on to
    // collect the 3 behind it.
    EXPECT_EQ(collect_group_ids(*rows), (std::vector<int64_t>{1, 3}));
}

}  // namespace
}  // namespace dupliscope
