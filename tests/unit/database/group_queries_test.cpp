/*
 * Exercises the queries on similarity groups, similarity pairs, scan metadata and action history
 * against a database that already holds seven photos, /a to /g. Tests change data through the
 * functions under test or through plain SQL, then read the tables directly, so a wrong row cannot
 * hide behind the loading code. Where the number or kind of statements matters, a test calls
 * trace() first and then inspects the recorded SQL. The last test needs no database and checks the
 * conversion of clock times to whole seconds.
 */
#include "engine/database/group_queries.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "engine/database/photo_queries.hpp"
#include "engine/database/settings.hpp"
#include "unit/database/query_fixture.hpp"

namespace dupliscope {
namespace {

using testing::QueryFixture;
using Paths = std::vector<std::string>;

// The name is the path without its leading slash, so the path must not be empty: "/a" gives "a".
// Loaded photos are later compared with a fresh photo(), so the other fields keep their defaults.
ImageMetadata photo(const char* path) {
    ImageMetadata m;
    m.path = path;
    m.name = path + 1;
    m.size = 1;
    return m;
}

class GroupQueries : public QueryFixture {
  protected:
    void SetUp() override {
        QueryFixture::SetUp();
        std::vector<ImageMetadata> photos;
        for (const char* p : {"/a", "/b", "/c", "/d", "/e", "/f", "/g"}) photos.push_back(photo(p));
        ASSERT_TRUE(upsert_photos(db, photos).has_value());
    }

    // Empty when no threshold has been stored; a failed query throws from value() and so fails the
    // test.
    std::optional<uint32_t> threshold() { return get_similarity_threshold(db).value(); }

    // The stored groups as id -> (photo_count, sorted member paths).
    std::map<int64_t, std::pair<int64_t, Paths>> stored_groups() {
        // Reads both tables without joining photos, so members whose photo is gone still show. A
        // member row without a group row would appear as an entry with count 0, because operator[]
        // creates it.
        std::map<int64_t, std::pair<int64_t, Paths>> out;
        auto groups = db.prepare("SELECT id, photo_count FROM similarity_groups");
        while (groups->step().value()) out[groups->read_i64(0).value()].first = groups->read_i64(1).value();
        auto members =
            db.prepare("SELECT group_id, photo_path FROM similarity_group_photos ORDER BY photo_path");
        while (members->step().value())
            out[members->read_i64(0).value()].second.push_back(members->read_text(1).value());
        return out;
    }
};

TEST_F(GroupQueries, SaveStoresGroupsOfTwoOrMoreThenTheThreshold) {
    trace();
    // An empty list returns before any SQL runs, so not even the threshold 9 is stored. Comparing
    // the result with a plain number also fails when it holds an error.
    EXPECT_EQ(save_similarity_groups(db, {}, 9), 0u);
    EXPECT_TRUE(statements.empty());
    EXPECT_EQ(threshold(), std::nullopt);

    // "/d" alone is no group and is skipped without using up an id, so the two stored groups have
    // consecutive ids.
    EXPECT_EQ(save_similarity_groups(db, {{"/a", "/b", "/c"}, {"/d"}, {"/e", "/f"}}, 7), 2u);
    const auto groups = stored_groups();
    ASSERT_EQ(groups.size(), 2u);
    const auto first = groups.begin()->first;
    EXPECT_EQ(groups.at(first), std::make_pair(int64_t{3}, Paths{"/a", "/b", "/c"}));
    EXPECT_EQ(groups.at(first + 1), std::make_pair(int64_t{2}, Paths{"/e", "/f"}));
    EXPECT_EQ(threshold(), 7u);

    // Only groups of one: nothing stored, the level still is.
    EXPECT_EQ(save_similarity_groups(db, {{"/d"}}, 5), 0u);
    // Saving adds to what is there: the two groups from the earlier call remain.
    EXPECT_EQ(stored_groups().size(), 2u);
    EXPECT_EQ(threshold(), 5u);
}

TEST_F(GroupQueries, APathTwiceInOneGroupRollsTheWholeCallBack) {
    // The first group is valid and only the second repeats "/c", so the empty tables below show
    // that work already done is undone too.
    auto saved = save_similarity_groups(db, {{"/a", "/b"}, {"/c", "/d", "/c"}}, 3);
    ASSERT_FALSE(saved.has_value());
    EXPECT_NE(saved.error().find("UNIQUE constraint failed"), std::string::npos) << saved.error();
    EXPECT_TRUE(stored_groups().empty());
    EXPECT_EQ(threshold(), std::nullopt);
    EXPECT_FALSE(db.in_transaction());
}

// Replacing clears and inserts in one transaction: the old groups go only with a stored new set,
// and a failed replacement leaves them.
TEST_F(GroupQueries, ReplaceSwapsTheWholeSetAtOnce) {
    ASSERT_EQ(save_similarity_groups(db, {{"/a", "/b"}, {"/c", "/d"}}, 4), 2u);
    trace();
    EXPECT_EQ(replace_similarity_groups(db, {{"/e", "/f", "/g"}, {"/a"}}, 6), 1u);
    // IMMEDIATE takes the write lock at the start, before the old groups are touched.
    EXPECT_EQ(statements.front(), "BEGIN IMMEDIATE");
    auto groups = stored_groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups.begin()->second, std::make_pair(int64_t{3}, Paths{"/e", "/f", "/g"}));
    EXPECT_EQ(threshold(), 6u);

    // The repeated "/c" fails after the old set was cleared and "/a", "/b" inserted. The
    // comparison with the earlier map includes the ids, so the old rows must be back unchanged.
    auto failed = replace_similarity_groups(db, {{"/a", "/b"}, {"/c", "/c"}}, 2);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(stored_groups(), groups);
    EXPECT_EQ(threshold(), 6u);
    EXPECT_FALSE(db.in_transaction());

    // No group found: none stays, and the level of the last stored groups is kept.
    EXPECT_EQ(replace_similarity_groups(db, {}, 9), 0u);
    EXPECT_TRUE(stored_groups().empty());
    EXPECT_EQ(threshold(), 6u);
}

TEST_F(GroupQueries, LoadListsGroupsWithTwoLivePhotosInIdOrder) {
    EXPECT_EQ(has_similarity_groups(db), false);
    ASSERT_EQ(save_similarity_groups(db, {{"/a", "/b"}, {"/c", "/d", "/e"}, {"/f", "/g"}}, 4), 3u);
    // A member whose photo left the library directly drops out; a group left with one is not listed.
    sql("DELETE FROM photos WHERE path IN ('/a', '/e')");
    // Ids are taken relative to the smallest one, so the test does not depend on where numbering
    // starts.
    const int64_t first = scalar("SELECT MIN(id) FROM similarity_groups");

    auto groups = load_similarity_groups(db);
    ASSERT_TRUE(groups.has_value()) << groups.error();
    ASSERT_EQ(groups->size(), 2u);
    // The first group keeps only "/b" and is left out. The second still has "/c" and "/d", so it
    // comes first in the list under its own id.
    EXPECT_EQ((*groups)[0].hash_key, "group_" + std::to_string(first + 1));
    EXPECT_EQ((*groups)[1].hash_key, "group_" + std::to_string(first + 2));
    EXPECT_EQ((*groups)[0].photos.size(), 2u);
    // Compares the whole record, so the fields must come from the photos table and not just the
    // path from the group.
    EXPECT_EQ((*groups)[1].photos[0], photo("/f"));
    EXPECT_EQ(has_similarity_groups(db), true);

    sql("DELETE FROM photos");
    EXPECT_EQ(load_similarity_groups(db)->size(), 0u);
    EXPECT_EQ(has_similarity_groups(db), true);  // rows exist even though none is listable
}

TEST_F(GroupQueries, RemovingPathsRepairsTheGroups) {
    ASSERT_EQ(save_similarity_groups(db, {{"/a", "/b", "/c"}, {"/d", "/e"}, {"/f", "/g"}}, 4), 3u);
    const int64_t first = scalar("SELECT MIN(id) FROM similarity_groups");

    // The return value counts the removed rows of the given paths only. Removing "/d" gives 1
    // although "/e" disappears along with its group.
    EXPECT_EQ(remove_paths_from_groups(db, {"/a"}), 1u);  // three -> two
    EXPECT_EQ(remove_paths_from_groups(db, {"/d"}), 1u);  // two -> gone, the other member with it
    EXPECT_EQ(remove_paths_from_groups(db, {"/nowhere"}), 0u);
    EXPECT_EQ(remove_paths_from_groups(db, {}), 0u);

    const auto groups = stored_groups();
    EXPECT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups.at(first), std::make_pair(int64_t{2}, Paths{"/b", "/c"}));
    EXPECT_EQ(groups.at(first + 2), std::make_pair(int64_t{2}, Paths{"/f", "/g"}));
}

// These paths have no rows in photos, which saving and removing groups do not require.
TEST_F(GroupQueries, RemovingSixHundredPathsRecountsAfterAllChunks) {
    // One group loses members in both chunks and keeps two; another is emptied across chunks.
    Paths big{"/keep1", "/keep2"}, doomed;
    for (int i = 0; i < 599; ++i) big.push_back("/x" + std::to_string(i));
    for (int i = 0; i < 599; ++i) doomed.push_back("/x" + std::to_string(i));
    doomed.push_back("/e");
    ASSERT_EQ(save_similarity_groups(db, {big, {"/e", "/x598"}}, 2), 2u);

    trace();
    auto removed = remove_paths_from_groups(db, doomed);
    ASSERT_TRUE(removed.has_value()) << removed.error();
    // 599 rows leave the big group and 2 leave the small one, so 600 paths remove 601 rows:
    // "/x598" is a member of both.
    EXPECT_EQ(*removed, 601u);
    EXPECT_EQ(count_starting("BEGIN IMMEDIATE"), 1u);
    EXPECT_EQ(count_starting("COMMIT"), 1u);
    // The paths go out in two chunks, each with its own lookup and delete, but the members are
    // counted once at the end, inside the same single transaction. A count taken between the
    // chunks would be out of date after the second.
    EXPECT_EQ(count_starting("SELECT DISTINCT group_id"), 2u);
    EXPECT_EQ(count_starting("DELETE FROM similarity_group_photos WHERE photo_path IN"), 2u);
    EXPECT_EQ(count_starting("SELECT group_id, COUNT(*)"), 1u);

    const auto groups = stored_groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups.begin()->second, std::make_pair(int64_t{2}, Paths{"/keep1", "/keep2"}));
}

TEST_F(GroupQueries, RemovingPathsWaitsForAnotherWriterInsteadOfFailing) {
    using namespace std::chrono_literals;
    ASSERT_EQ(save_similarity_groups(db, {{"/a", "/b", "/c"}}, 4), 1u);
    auto other = open_library_db((dir_ / "library.db").string());
    ASSERT_TRUE(other.has_value());
    // Takes the write lock on a second connection, so the removal below cannot write until the
    // commit.
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE").has_value());
    ASSERT_TRUE(other->exec("INSERT INTO settings VALUES ('k', 'v')").has_value());
    std::thread committer([&] {
        std::this_thread::sleep_for(400ms);
        EXPECT_TRUE(other->exec("COMMIT").has_value());
    });
    const auto start = std::chrono::steady_clock::now();
    auto removed = remove_paths_from_groups(db, {"/a"});
    const auto waited = std::chrono::steady_clock::now() - start;
    // Joined before any ASSERT, because a fatal assertion returns from the test and destroying a
    // thread that is still joinable ends the program.
    committer.join();
    ASSERT_TRUE(removed.has_value()) << removed.error();
    EXPECT_EQ(*removed, 1u);
    // Less than the 400 ms sleep, because the other thread may begin sleeping before the clock
    // here is read.
    EXPECT_GE(waited, 300ms);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM settings WHERE key = 'k'"), 1);
}

TEST_F(GroupQueries, PairsAreDeletedOnEitherSide) {
    EXPECT_EQ(delete_similarity_pairs_for_paths(db, {"/a"}), 0u);
    // "/a" stands on the left of the first pair and on the right of the second; both must go, and
    // the third pair stays.
    sql("INSERT INTO similarity_pairs VALUES ('/a', '/b', 1), ('/c', '/a', 2), ('/c', '/d', 3)");
    trace();
    EXPECT_EQ(delete_similarity_pairs_for_paths(db, {"/a", "/zz"}), 2u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM similarity_pairs"), 1);
    EXPECT_EQ(count_starting("BEGIN DEFERRED"), 1u);
    EXPECT_EQ(delete_similarity_pairs_for_paths(db, {}), 0u);
}

TEST_F(GroupQueries, ScanMetadataIsOneReplacedRow) {
    // With nothing saved the load succeeds and holds no value, which is different from an error.
    EXPECT_EQ(load_scan_metadata(db).value(), std::nullopt);
    ASSERT_TRUE(save_scan_metadata(db, 100, "system_scan", "exact").has_value());
    ASSERT_TRUE(save_scan_metadata(db, 200, "lightroom_classic", "similar").has_value());
    auto loaded = load_scan_metadata(db).value();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->scan_date, 200);
    EXPECT_EQ(loaded->scan_type, "lightroom_classic");
    EXPECT_EQ(loaded->scan_mode, "similar");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM scan_metadata"), 1);
}

TEST_F(GroupQueries, HistoryKeepsTheNewestHundredAndListsNewestFirst) {
    // 100 older entries with distinct timestamps, then one appended now: the oldest goes.
    sql("WITH RECURSIVE t(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM t WHERE x < 100) "
        "INSERT INTO action_history (action_type, file_count, success_count, failed_count, timestamp) "
        "SELECT 'delete', 1, 1, 0, x FROM t");
    ActionHistoryInsert entry{"move", 3, 2, 1, "/target", std::nullopt, "exact"};
    ASSERT_TRUE(insert_action_history(db, entry).has_value());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM action_history"), 100);
    // The insert made 101 rows, so the one with timestamp 1 was dropped to get back to 100.
    EXPECT_EQ(scalar("SELECT MIN(timestamp) FROM action_history"), 2);

    auto newest = list_action_history(db, 50);
    ASSERT_TRUE(newest.has_value()) << newest.error();
    ASSERT_EQ(newest->size(), 50u);
    const auto& top = (*newest)[0];
    // The generated rows took ids 1 to 100, so the appended entry is 101.
    EXPECT_EQ(top.id, 101);
    EXPECT_EQ(top.action_type, "move");
    EXPECT_EQ(top.file_count, 3);
    EXPECT_EQ(top.success_count, 2);
    EXPECT_EQ(top.failed_count, 1);
    EXPECT_EQ(top.destination, "/target");
    EXPECT_EQ(top.scan_type, std::nullopt);
    EXPECT_EQ(top.scan_mode, "exact");
    EXPECT_GT(top.timestamp, 1700000000);
    // Behind the new entry the older ones run downwards: position i holds timestamp 101 - i, so
    // position 49 holds 52.
    EXPECT_EQ((*newest)[1].timestamp, 100);
    EXPECT_EQ((*newest)[49].timestamp, 52);
    EXPECT_EQ((*newest)[1].destination, std::nullopt);

    EXPECT_EQ(list_action_history(db, 0)->size(), 0u);
    // A negative limit means no limit, as in SQLite's own LIMIT.
    EXPECT_EQ(list_action_history(db, -1)->size(), 100u);

    // SQLite keeps text that is not a number as text even in an integer column. One such row fails
    // the whole listing, and the index in the message counts columns from 0.
    sql("UPDATE action_history SET file_count = 'x' WHERE id = 101");
    auto broken = list_action_history(db, -1);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error(), "Invalid column type Text at index: 2, name: file_count");
}

TEST(UnixSeconds, DropsTheFractionAndClampsTimesBefore1970) {
    using namespace std::chrono;
    const system_clock::time_point epoch{};
    EXPECT_EQ(unix_seconds(epoch + milliseconds(1999)), 1);
    EXPECT_EQ(unix_seconds(epoch), 0);
    // Rounding down would give -1 here; times before the epoch must come out as 0.
    EXPECT_EQ(unix_seconds(epoch - milliseconds(1)), 0);
    EXPECT_EQ(unix_seconds(epoch - hours(24 * 365)), 0);
}

}  // namespace
}  // namespace dupliscope
