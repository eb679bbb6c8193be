/*
 * Checks how a write group gathers several batch updates on one connection into shared commits.
 * Seeded photos start without a hash; the tests write hashes inside an open group and compare the
 * connection's own state with what a second connection to the same library.db reads. In the first
 * test the logged statements also count the transactions.
 */
#include "engine/database/write_group.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/database/photo_queries.hpp"
#include "unit/database/query_fixture.hpp"

namespace dupliscope {
namespace {

using namespace std::chrono_literals;

class WriteGroupTest : public testing::QueryFixture {
  protected:
    void SetUp() override {
        QueryFixture::SetUp();
        std::vector<ImageMetadata> rows;
        for (const char* path : {"/a.jpg", "/b.jpg", "/c.jpg"}) {
            ImageMetadata row;
            row.path = path;
            // Skips the leading slash: "/a.jpg" gets the name "a.jpg".
            row.name = path + 1;
            rows.push_back(row);
        }
        ASSERT_TRUE(upsert_photos(db, rows));
    }
    DbResult<uint64_t> write_hash(const char* path, const char* hash) {
        return update_file_hashes_batch(db, {{path, hash}});
    }
    // A batch that writes a row and then fails.
    DbResult<uint64_t> failing_batch(const char* path) {
        return in_transaction(db, [&]() -> DbResult<uint64_t> {
            if (auto written = update_file_hashes_batch(db, {{path, "never"}}); !written) return written;
            return std::unexpected("the batch failed");
        });
    }
    // What another connection sees: the committed rows only.
    int64_t committed_hashes() {
        auto other = open_library_db((dir_ / "library.db").string());
        EXPECT_TRUE(other) << other.error();
        return *other->query_i64("SELECT COUNT(*) FROM photos WHERE file_hash IS NOT NULL");
    }
};

TEST_F(WriteGroupTest, BatchesShareOneCommitAndAFailedBatchUndoesOnlyItself) {
    // Started after SetUp and on db alone, so neither the seeding nor the second connection adds
    // to the counts below.
    trace();
    {
        // An hour cannot run out here, so commit_if_due() succeeds without committing and the
        // other connection still sees 0 hashes.
        WriteGroup group(db, 1h);
        ASSERT_TRUE(group.open());
        ASSERT_TRUE(write_hash("/a.jpg", "1"));
        EXPECT_EQ(failing_batch("/b.jpg").error(), "the batch failed");
        ASSERT_TRUE(write_hash("/c.jpg", "3"));
        ASSERT_TRUE(group.commit_if_due());
        EXPECT_TRUE(db.in_transaction());
        EXPECT_EQ(committed_hashes(), 0);
    }  // an early return (an error, a cancel) ends the group here: what was written stays
    EXPECT_FALSE(db.in_transaction());
    // The hashes of a and c; the undone b is back to NULL, not "never".
    EXPECT_EQ(committed_hashes(), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE path = '/b.jpg' AND file_hash IS NULL"), 1);
    EXPECT_EQ(count_starting("BEGIN"), 1u);
    EXPECT_EQ(count_starting("COMMIT"), 1u);
}

TEST_F(WriteGroupTest, CommitsWhenItsSpanRanOutAndOpensAgain) {
    // A span of zero is over at the first check, so commit_if_due() commits at once and the group
    // must be opened again before the next write.
    WriteGroup group(db, 0ms);
    ASSERT_TRUE(group.open());
    ASSERT_TRUE(write_hash("/a.jpg", "1"));
    ASSERT_TRUE(group.commit_if_due());
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(committed_hashes(), 1);
    ASSERT_TRUE(group.open());
    ASSERT_TRUE(write_hash("/b.jpg", "2"));
    ASSERT_TRUE(group.commit());
    EXPECT_EQ(committed_hashes(), 2);
    // Without a group each batch is its own transaction, as before.
    ASSERT_TRUE(write_hash("/c.jpg", "3"));
    // The group still exists, but commit() ended its transaction.
    EXPECT_EQ(committed_hashes(), 3);
}

}  // namespace
}  // namespace dupliscope
