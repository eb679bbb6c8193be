/*
 * Runs the delete command on real files and checks what is left on disk or in the trash, which
 * library rows remain and what the action history recorded. A test puts files on disk and
 * registers them, makes one call, then reads the library back with SQL. A path that is registered
 * but has no file stands for a photo that vanished after the scan. One file's failure is listed in
 * the answer while the others are still handled. Recycling goes through GLib into a temp trash,
 * which has to be confirmed before a test body runs.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/commands_file_actions.hpp"
#include "file_actions_fixture.hpp"
#include "support/trash_home.hpp"

namespace dupliscope::testing {
namespace {

class DeleteFiles : public LibraryTest {
  protected:
    void SetUp() override {
        // Refuse to run if GLib would trash anywhere but the temp trash.
        ASSERT_EQ(fs::path(g_get_user_data_dir()), TrashHome::dir);
    }
    // The trash is shared by the whole test program; later tests expect it as empty as it was.
    void TearDown() override { fs::remove_all(TrashHome::dir / "Trash"); }
    // Creates the file and its library row together. Tests that need a row without a file call
    // add_photo alone.
    fs::path photo(const std::string& relative, const std::string& bytes = "x") {
        auto path = tmp_.write("files/" + relative, bytes);
        add_photo(path.string());
        return path;
    }
    // With permanent false the files are recycled and the history says "recycle"; with true they
    // are deleted outright and it says "delete".
    Json delete_args(const std::vector<fs::path>& paths, bool permanent) {
        Json list = Json::array();
        for (const auto& p : paths) list.push_back(p.string());
        return {{"paths", list}, {"permanent", permanent}};
    }
    // Packs the newest row into one JSON object so that a test can compare all these columns at
    // once. The highest id marks the latest insert.
    Json last_history() {
        auto db = library();
        auto rows = db.prepare(
            "SELECT json_object('action_type', action_type, 'file_count', file_count, 'success_count', "
            "success_count, 'failed_count', failed_count, 'destination', destination, 'scan_type', "
            "scan_type, "
            "'scan_mode', scan_mode) FROM action_history ORDER BY id DESC LIMIT 1");
        // A failed query and an empty table both give null, which matches none of the expected
        // objects.
        if (!rows || !rows->step().value_or(false)) return nullptr;
        return Json::parse(*rows->read_text(0));
    }
};

TEST_F(DeleteFiles, RecycleMovesFilesToTrashAndRepairsTheLibrary) {
    const auto a = photo("a.jpg", "aaa"), b = photo("sub/b.jpg"), c = photo("c.jpg");
    const auto gone = tmp_.path() / "files/gone.jpg";  // deleted between scan and action
    add_photo(gone.string());
    // The members that stay must be on disk, or the spares would be the last copies.
    const std::string x = quoted(photo("keep/x.jpg").string()), y = quoted(photo("keep/y.jpg").string()),
                      z = quoted(photo("keep/z.jpg").string());
    // The history entry takes its scan_type and scan_mode from this row; without one, both are
    // null, as in EmptyListStillReportsAndRecords.
    sql("INSERT INTO scan_metadata (id, scan_date, scan_type, scan_mode) VALUES (1, 5, 'system_scan', "
        "'similar')");
    sql("INSERT INTO similarity_groups (id, threshold, photo_count) VALUES (1, 5, 3), (2, 5, 3)");
    // photo_count is a stored number, so both groups start at 3 to agree with the three member
    // rows each gets here.
    sql("INSERT INTO similarity_group_photos (group_id, photo_path) VALUES (1, " + quoted(a.string()) +
        "), (1, " + quoted(b.string()) + "), (1, " + x + "), (2, " + quoted(c.string()) + "), (2, " + y +
        "), (2, " + z + ")");
    // a stands in the first column and c in the second, so the repair must look at both sides of a
    // pair. Only y with z names no recycled photo and stays.
    sql("INSERT INTO similarity_pairs (photo_a, photo_b, distance) VALUES (" + quoted(a.string()) + ", " + x +
        ", 1), (" + y + ", " + quoted(c.string()) + ", 2), (" + y + ", " + z + ", 3)");

    auto answer = call(cmd_delete_files, tc_.ctx, delete_args({a, b, gone, c}, false));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));

    for (const auto& p : {a, b, c}) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_EQ(read_file(TrashHome::dir / "Trash/files/a.jpg"), "aaa");
    EXPECT_TRUE(fs::exists(TrashHome::dir / "Trash/info/a.jpg.trashinfo"));

    // Rows of the handled files are gone, the missing one's too; the others stay.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos"), 3);
    // Seven rows were added: a, b, c, the missing one, x, y and z. Four of them go, which leaves
    // the 3 counted above.
    EXPECT_FALSE(has_row(gone.string()));
    // Group 1 fell to one member and is gone; group 2 is recounted.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM similarity_groups"), 1);
    EXPECT_EQ(scalar("SELECT photo_count FROM similarity_groups WHERE id = 2"), 2);
    // These are y and z in group 2; the row of x went with group 1.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM similarity_group_photos"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM similarity_pairs"), 1);

    // The missing file is neither a success nor a failure.
    EXPECT_EQ(last_history(), Json::parse(R"({"action_type":"recycle","file_count":4,"success_count":3,)"
                                          R"("failed_count":0,"destination":null,"scan_type":"system_scan",)"
                                          R"("scan_mode":"similar"})"));
}

// Recycling from such a folder is covered where the trash is (GLib leaks on that failure path,
// which the leak checker would pin on this test program).
TEST_F(DeleteFiles, FileInReadOnlyFolderIsAFailureAndStays) {
    const auto locked = photo("locked/a.jpg"), free = photo("free/b.jpg");
    ImmutableFolder guard(locked.parent_path());
    if (!guard.ok()) GTEST_SKIP() << guard.why();

    // The locked file comes first, so the removal of the free one shows that the command carries
    // on after a failure.
    auto answer = call(cmd_delete_files, tc_.ctx, delete_args({locked, free}, true));
    ASSERT_FALSE(answer.has_value());
    // Error 1 is EPERM. A folder that merely lacks write permission would give 13, EACCES,
    // instead.
    EXPECT_EQ(answer.error(),
              "Some files failed:\n" + locked.string() + ": Operation not permitted (os error 1)");
    EXPECT_TRUE(fs::exists(locked));
    EXPECT_TRUE(has_row(locked.string()));
    EXPECT_FALSE(fs::exists(free));
    EXPECT_FALSE(has_row(free.string()));
    EXPECT_EQ(last_history()["action_type"], "delete");
    EXPECT_EQ(last_history()["failed_count"], 1);
    EXPECT_EQ(last_history()["success_count"], 1);
}

TEST_F(DeleteFiles, NoUsableTrashIsAFailureNeverAPermanentDelete) {
    TmpfsMount mount(tmp_.path() / "files/stick");
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    // Block the per-user trash folder at the top of the file system as well, in case GLib would
    // otherwise accept this file system.
    tmp_.write("files/stick/.Trash-" + std::to_string(getuid()), "not a folder");
    const auto file = photo("stick/a.jpg", "precious");

    auto answer = call(cmd_delete_files, tc_.ctx, delete_args({file}, false));
    ASSERT_FALSE(answer.has_value());
    const std::string prefix = "Some files failed:\n" + file.string() + ": ";
    // Only the prefix is fixed. The reason after it comes from the failed trashing, so the test
    // asks just that there is one.
    EXPECT_TRUE(answer.error().starts_with(prefix) && answer.error().size() > prefix.size())
        << answer.error();
    EXPECT_EQ(read_file(file), "precious");
    EXPECT_TRUE(has_row(file.string()));
    EXPECT_EQ(last_history()["success_count"], 0);
    EXPECT_EQ(last_history()["failed_count"], 1);
}

TEST_F(DeleteFiles, FailingLibraryRepairIsReportedAfterTheFiles) {
    const auto a = photo("a.jpg");
    // Makes each delete from photos abort, so the file on disk can still be removed but the
    // library step that follows cannot succeed.
    sql("CREATE TRIGGER refuse BEFORE DELETE ON photos BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    const auto missing = tmp_.path() / "files/missing.jpg";
    add_photo(missing.string());
    auto answer = call(cmd_delete_files, tc_.ctx, delete_args({a, missing}, true));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(),
              "The files were deleted, but the library could not be updated:\nBatch DB delete error: refused "
              "by test");
    EXPECT_FALSE(fs::exists(a));
    // a.jpg counts as a success because its file is gone, even though the library could not be
    // updated.
    EXPECT_EQ(last_history()["success_count"], 1);
    EXPECT_EQ(last_history()["failed_count"], 1);
}

TEST_F(DeleteFiles, EmptyListStillReportsAndRecords) {
    auto answer = call(cmd_delete_files, tc_.ctx, delete_args({}, true));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto events = tc_.emitter.events();
    // With nothing to do there is still one progress event and one completion event, so a listener
    // waiting for the end gets it.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "file-op-progress");
    // Compares the dumped text and not the parsed value, so the order of the keys is checked too.
    EXPECT_EQ(events[0].payload.dump(),
              R"({"processed":0,"total":0,"current_file":"Processing 0 files..."})");
    EXPECT_EQ(events[1].name, "file-op-complete");
    EXPECT_TRUE(events[1].payload.is_null());
    EXPECT_EQ(last_history(),
              Json::parse(R"({"action_type":"delete","file_count":0,"success_count":0,)"
                          R"("failed_count":0,"destination":null,"scan_type":null,"scan_mode":null})"));
}

TEST_F(DeleteFiles, LibraryThatCannotBeOpenedTouchesNothing) {
    const auto a = photo("a.jpg");
    // Takes the library's folder away, so opening it fails. The file still being there and the
    // lack of events show that the library is opened before any file is handled or progress
    // reported.
    fs::remove_all(data_);
    auto answer = call(cmd_delete_files, tc_.ctx, delete_args({a}, true));
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(tc_.emitter.events().empty());
}

TEST_F(DeleteFiles, HistoryKeepsTheNewest100) {
    // Adds 105 rows with timestamps 1 to 105. The call below adds the 106th, so the six oldest
    // must go: timestamps 7 to 105 are 99 old rows, and the new one makes 100.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 105) "
        "INSERT INTO action_history (action_type, file_count, success_count, failed_count, timestamp) "
        "SELECT 'old', 0, 0, 0, i FROM n");
    ASSERT_TRUE(call(cmd_delete_files, tc_.ctx, delete_args({}, false)).has_value());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM action_history"), 100);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM action_history WHERE action_type = 'recycle'"), 1);
    EXPECT_EQ(scalar("SELECT MIN(timestamp) FROM action_history"), 7);
}

// VACUUM hands the pages of the deleted rows back; without it they stay on the free list.
TEST_F(DeleteFiles, VacuumOnlyAfterMoreThan500Successes) {
    // 500 is the highest count that must not trigger the VACUUM and 501 the lowest that must. Both
    // rounds use the same library, so the second also has to clear the free pages left by the
    // first.
    for (int successes : {500, 501}) {
        SCOPED_TRACE(successes);
        std::vector<fs::path> files;
        std::vector<std::string> rows;
        for (int i = 0; i < successes; ++i) {
            files.push_back(tmp_.write("files/" + std::to_string(successes) + "/" + std::to_string(i) + ".jpg", "x"));
            rows.push_back(files.back().string());
        }
        add_photos(rows);
        // SQLite's printf repeats the character 400 times here. 500 rows then hold about 200,000
        // bytes, enough to fill many pages, so deleting them is sure to leave free ones.
        sql("UPDATE photos SET histogram = printf('%.400c', 'f')");
        ASSERT_TRUE(call(cmd_delete_files, tc_.ctx, delete_args(files, true)).has_value());
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos"), 0);
        if (successes == 500)
            EXPECT_GT(scalar("PRAGMA freelist_count"), 0);
        else
            EXPECT_EQ(scalar("PRAGMA freelist_count"), 0);
    }
}

}  // namespace
}  // namespace dupliscope::testing
