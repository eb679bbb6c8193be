/*
 * Checks the commands that report on the library or empty it: a test fills a library in a
 * temporary folder through query functions or raw SQL, then compares the JSON the commands answer.
 * Tests may hold their own connection while a command works on the same database through the
 * context. Clearing also empties the thumbnail cache, which belongs to the process and not to the
 * context, so entries can carry over between tests. The later tests cover a step that fails
 * midway, a competing writer, an unreachable data folder and a damaged library file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/command_args.hpp"
#include "app/commands_status.hpp"
#include "app/testing_context.hpp"
#include "engine/database/group_queries.hpp"
#include "engine/database/photo_queries.hpp"
#include "engine/database/settings.hpp"
#include "engine/thumbnails/thumbnail_cache.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

using Clock = std::chrono::steady_clock;

// Builds the smallest photo row the tests need. The name is the path without its first character,
// so "/P/a.jpg" gets the name "P/a.jpg"; the path must not be empty, or substr throws.
ImageMetadata photo(std::string path) {
    ImageMetadata m;
    // Has to come before the move below, which leaves the parameter's text unspecified.
    m.name = path.substr(1);
    m.path = std::move(path);
    m.size = 5;
    return m;
}

class StatusCommands : public ::testing::Test {
protected:
    // Each call opens a separate connection, closed when the caller's object goes out of scope.
    LibraryDb open() {
        auto db = open_library(t.ctx);
        EXPECT_TRUE(db.has_value()) << db.error();
        return std::move(*db);
    }
    // For commands expected to succeed. An error is recorded and replaced by the text "failed",
    // which matches no expected value here, so the caller's comparison fails as well. Tests that
    // expect an error call the command directly.
    Json run(CommandResult (*command)(const Json&, CommandContext&), const Json& args = Json::object()) {
        auto answer = command(args, t.ctx);
        EXPECT_TRUE(answer.has_value()) << answer.error();
        return answer.value_or(Json("failed"));
    }
    // The answers of the four argument-free status commands, in one object.
    Json status() {
        return Json{{"metadata", run(cmd_get_scan_metadata)},
                    {"results", run(cmd_has_scan_results)},
                    {"count", run(cmd_get_photo_count)},
                    {"threshold", run(cmd_get_scanned_threshold)}};
    }

    testing::TempDir dir;
    // The data folder is the temporary folder itself, so a file written there under the library's
    // name is the one the commands open.
    TestingContext t{dir.path()};
};

// A missing threshold is null and not 0, which keeps "no similarity scan stored" apart from a real
// threshold.
const Json kEmptyStatus = {{"metadata", nullptr}, {"results", false}, {"count", 0}, {"threshold", nullptr}};

TEST_F(StatusCommands, AFreshLibraryAnswersNullFalseAndZero) {
    EXPECT_EQ(status(), kEmptyStatus);
    EXPECT_EQ(run(cmd_get_photo_debug_info, {{"path", "/a"}}), nullptr);
    // Clearing answers null on success, also when there is nothing to delete; the second run
    // checks that it can be repeated.
    EXPECT_EQ(run(cmd_clear_database), nullptr);
    EXPECT_EQ(run(cmd_clear_database), nullptr);
}

TEST_F(StatusCommands, ScanResultsAreGroupsOrSharedNonEmptyHashes) {
    auto db = open();
    ASSERT_TRUE(upsert_photos(db, {photo("/a"), photo("/b"), photo("/c")}).has_value());
    // The two hashes differ and "/c" has none, so no two photos share one yet.
    ASSERT_TRUE(update_file_hashes_batch(db, {{"/a", "5-x"}, {"/b", "5-y"}}).has_value());
    EXPECT_EQ(run(cmd_has_scan_results), false);

    ASSERT_TRUE(db.exec("UPDATE photos SET file_hash = '' WHERE path IN ('/a', '/b')").has_value());
    EXPECT_EQ(run(cmd_has_scan_results), false);  // empty hashes are no duplicates

    ASSERT_TRUE(update_file_hashes_batch(db, {{"/a", "5-x"}, {"/b", "5-x"}}).has_value());
    EXPECT_EQ(run(cmd_has_scan_results), true);

    // Removing the hashes leaves the saved group as the only possible reason for a true answer.
    // The 4 stored with it is the threshold read back below.
    ASSERT_TRUE(db.exec("UPDATE photos SET file_hash = NULL").has_value());
    ASSERT_TRUE(save_similarity_groups(db, {{"/a", "/c"}}, 4).has_value());
    EXPECT_EQ(run(cmd_has_scan_results), true);
    EXPECT_EQ(run(cmd_get_scanned_threshold), 4);
    // A stored value that is not a number reads as no threshold instead of making the command
    // fail.
    ASSERT_TRUE(db.exec("UPDATE settings SET value = 'x' WHERE key = 'similarity_threshold'").has_value());
    EXPECT_EQ(run(cmd_get_scanned_threshold), nullptr);
}

TEST_F(StatusCommands, PhotoDebugInfoAnswersTheExactRow) {
    {
        auto db = open();
        ASSERT_TRUE(upsert_photos(db, {photo("/P/a.jpg")}).has_value());
        ASSERT_TRUE(update_file_hashes_batch(db, {{"/P/a.jpg", "5-x"}}).has_value());
    }
    // Comparing the text fixes the key order too, and shows that values never set come out as null
    // while width and height come out as 0.
    EXPECT_EQ(run(cmd_get_photo_debug_info, {{"path", "/P/a.jpg"}}).dump(),
              R"({"path":"/P/a.jpg","name":"P/a.jpg","size":5,"date_taken":null,"date_created":null,)"
              R"("width":0,"height":0,"selected":false,"file_hash":"5-x","ahash_hex":null,"histogram":null})");
    // The lookup neither folds case nor converts separators.
    for (const char* other : {"/p/a.jpg", "\\P\\a.jpg"})
        EXPECT_EQ(run(cmd_get_photo_debug_info, {{"path", other}}), nullptr) << other;
    // A missing path or one of the wrong type leaves the command as an exception, not as the error
    // side of its result.
    EXPECT_THROW(cmd_get_photo_debug_info(Json::object(), t.ctx), InvalidArgument);
    EXPECT_THROW(cmd_get_photo_debug_info({{"path", 3}}, t.ctx), InvalidArgument);
}

TEST_F(StatusCommands, ClearingEmptiesTheScanDataButKeepsHistoryExclusionsAndIdCounters) {
    int64_t last_id = 0;
    {
        auto db = open();
        ASSERT_TRUE(upsert_photos(db, {photo("/a"), photo("/b"), photo("/c")}).has_value());
        ASSERT_TRUE(save_similarity_groups(db, {{"/a", "/b"}, {"/b", "/c"}}, 6).has_value());
        ASSERT_TRUE(save_scan_metadata(db, 1, "system_scan", "similar").has_value());
        ASSERT_TRUE(save_excluded_paths(db, {"*.tmp"}).has_value());
        ASSERT_TRUE(insert_action_history(db, {"delete", 1, 1, 0, {}, {}, {}}).has_value());
        ASSERT_TRUE(db.exec("INSERT INTO similarity_pairs VALUES ('/a', '/b', 1)").has_value());
        // Taken before the clearing, as the rows are gone afterwards. On a fresh library with ids
        // 1 and 2 this is 2, so the group saved after the clearing must be "group_3"; a restarted
        // counter would give "group_1" again.
        last_id = db.query_i64("SELECT MAX(id) FROM similarity_groups").value();
    }
    thumbnail_cache().insert("/a", {1, 2, 3});
    EXPECT_EQ(status()["results"], true);

    EXPECT_EQ(run(cmd_clear_database), nullptr);
    EXPECT_EQ(status(), kEmptyStatus);
    EXPECT_EQ(thumbnail_cache().size(), 0u);
    auto db = open();
    // Counted directly, because an empty status alone does not prove that pairs and group members
    // are gone.
    for (const char* table : {"similarity_pairs", "similarity_group_photos", "similarity_groups"})
        EXPECT_EQ(db.query_i64(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    EXPECT_EQ(list_action_history(db, -1)->size(), 1u);
    EXPECT_EQ(load_excluded_paths(db).value(), std::vector<std::string>{"*.tmp"});

    // Group ids (and so the "group_N" keys) continue above every id used before the clearing.
    ASSERT_TRUE(upsert_photos(db, {photo("/a"), photo("/b")}).has_value());
    ASSERT_TRUE(save_similarity_groups(db, {{"/a", "/b"}}, 6).has_value());
    auto groups = load_similarity_groups(db);
    ASSERT_TRUE(groups.has_value() && groups->size() == 1u);
    EXPECT_EQ((*groups)[0].hash_key, "group_" + std::to_string(last_id + 1));
}

TEST_F(StatusCommands, AFailingClearingStepStopsTheSequenceAndKeepsTheCache) {
    {
        auto db = open();
        ASSERT_TRUE(upsert_photos(db, {photo("/a"), photo("/b")}).has_value());
        ASSERT_TRUE(save_similarity_groups(db, {{"/a", "/b"}}, 6).has_value());
        // The trigger fires once per deleted row, so it needs the group saved above: without
        // members the deletion would succeed. RAISE(FAIL) makes the statement fail with the given
        // text, which the command passes on unchanged.
        ASSERT_TRUE(db.exec("CREATE TRIGGER refuse BEFORE DELETE ON similarity_group_photos "
                            "BEGIN SELECT RAISE(FAIL, 'members are locked'); END")
                        .has_value());
    }
    // Starts from a known cache, since earlier tests share it.
    thumbnail_cache().clear();
    thumbnail_cache().insert("/a", {1});

    auto answer = cmd_clear_database(Json::object(), t.ctx);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "members are locked");
    // The cache is emptied only after the database steps have succeeded, so the entry is still
    // there.
    EXPECT_EQ(thumbnail_cache().lookup("/a"), ThumbnailBytes{1});
    auto db = open();
    EXPECT_EQ(count_photos(db), 0);  // the steps before the failing one stay done
    // Photos are deleted before group members, so the group and its threshold of 6 outlive the
    // failure.
    EXPECT_EQ(has_similarity_groups(db), true);
    EXPECT_EQ(get_similarity_threshold(db).value(), 6u);
    thumbnail_cache().clear();
}

TEST_F(StatusCommands, AWriterWaitsForAnotherConnectionsTransactionAndLosesNothing) {
    using namespace std::chrono_literals;
    // Another command holds the write lock for a while; the second writer waits it out (busy
    // timeout), then both changes are in the library.
    auto hold_write_lock = [this](std::promise<void>& locked, const char* insert) {
        auto db = open();
        // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
        // write.
        EXPECT_TRUE(db.exec("BEGIN IMMEDIATE").has_value());
        EXPECT_TRUE(db.exec(insert).has_value());
        // Signals only once the lock is held; otherwise the main thread could write first and
        // nothing would be waited for.
        locked.set_value();
        std::this_thread::sleep_for(600ms);
        auto committed = db.exec("COMMIT");
        EXPECT_TRUE(committed.has_value()) << committed.error();
    };

    std::promise<void> locked;
    std::thread holder(hold_write_lock, std::ref(locked),
                       "INSERT INTO photos (path, name, size) VALUES ('/held', 'held', 1)");
    locked.get_future().wait();
    const auto start = Clock::now();
    {
        auto db = open();
        auto written = upsert_photos(db, {photo("/mine")});
        EXPECT_TRUE(written.has_value()) << written.error();
    }
    const auto waited = Clock::now() - start;
    holder.join();
    // Half of the 600 ms hold, which leaves room for the main thread waking late and starting its
    // clock after the sleep began.
    EXPECT_GE(waited, 300ms);
    EXPECT_EQ(run(cmd_get_photo_count), 2);

    // The clearing command waits the same way and then empties what the other one committed.
    std::promise<void> locked_again;
    // A promise can be fulfilled only once, so the second round needs its own.
    std::thread holder_again(hold_write_lock, std::ref(locked_again),
                             "INSERT INTO photos (path, name, size) VALUES ('/late', 'late', 1)");
    locked_again.get_future().wait();
    EXPECT_EQ(run(cmd_clear_database), nullptr);
    holder_again.join();
    // Zero shows that the clearing ran after the other commit; had it gone first, "/late" would
    // remain and the count would be 1.
    EXPECT_EQ(run(cmd_get_photo_count), 0);
}

TEST_F(StatusCommands, AnUnreachableDataFolderIsTheAnswer) {
    t.ctx.data_dir = []() -> std::expected<std::filesystem::path, std::string> {
        return std::unexpected("no data folder");
    };
    // All five share one signature, so a single loop can call them through function pointers.
    for (auto command : {cmd_get_scan_metadata, cmd_has_scan_results, cmd_get_photo_count,
                         cmd_get_scanned_threshold, cmd_clear_database}) {
        auto answer = command(Json::object(), t.ctx);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "no data folder");
    }
}

TEST_F(StatusCommands, ADamagedLibraryIsSetAsideTheCommandWorksAndThePageIsTold) {
    // Text of this kind lacks the header an SQLite file starts with, so it cannot be opened as a
    // database.
    const std::string garbage(8192, 'x');
    dir.write(kLibraryFileName, garbage);

    // Runs four commands in a row: the first sets the damaged file aside, and the others find the
    // new, empty library.
    EXPECT_EQ(status(), kEmptyStatus);
    const auto told = t.emitter.named(kLibrarySetAsideEvent);
    ASSERT_EQ(told.size(), 1u);  // only the command that met the damage says so
    const std::string message = told[0].payload.at("message").get<std::string>();
    std::vector<std::filesystem::path> set_aside;
    // The end of the file name is chosen when the file is set aside, so the test searches by
    // prefix.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with("library.db.damaged-")) set_aside.push_back(entry.path());
    ASSERT_EQ(set_aside.size(), 1u);
    EXPECT_NE(message.find(set_aside[0].string()), std::string::npos) << message;
    // The damaged file is kept byte for byte, which leaves its content available for a rescue.
    EXPECT_EQ(testing::read_file(set_aside[0]), garbage);
}

}  // namespace
}  // namespace dupliscope
