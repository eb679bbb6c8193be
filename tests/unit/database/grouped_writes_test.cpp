#include "engine/database/grouped_writes.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/database/photo_queries.hpp"
#include "unit/database/query_fixture.hpp"

namespace dupliscope {
namespace {

using testing::QueryFixture;
using namespace std::chrono_literals;

class GroupedWritesTest : public QueryFixture {
  protected:
    void SetUp() override {
        QueryFixture::SetUp();
        std::vector<ImageMetadata> photos;
        for (const char* p : {"/a", "/b", "/c", "/d"}) {
            ImageMetadata m;
            m.path = p;
            m.name = p + 1;
            photos.push_back(m);
        }
        ASSERT_TRUE(upsert_photos(db, photos).has_value());
        auto other = open_library_db((dir_ / "library.db").string());
        ASSERT_TRUE(other.has_value()) << other.error();
        reader = std::move(*other);
    }

    // One batch write of file hashes, as the hashing command stores them.
    static std::function<DbStatus()> hashes(LibraryDb& db,
                                            std::vector<std::pair<std::string, std::string>> pairs) {
        return [&db, pairs = std::move(pairs)]() -> DbStatus {
            if (auto written = store_file_hashes(db, pairs); !written)
                return std::unexpected(written.error());
            return {};
        };
    }
    // What another connection sees as stored.
    int64_t committed_hashes() {
        auto n = reader.query_i64("SELECT COUNT(*) FROM photos WHERE file_hash IS NOT NULL");
        EXPECT_TRUE(n.has_value()) << n.error();
        return n.value_or(-1);
    }

    LibraryDb reader;
};

// Writes share one transaction until it is due; other connections see them only then.
TEST_F(GroupedWritesTest, WritesAreCommittedTogetherWhenDue) {
    GroupedWrites writes(db, 2, 1h);
    ASSERT_TRUE(writes.write(hashes(db, {{"/a", "1-a"}})));
    ASSERT_TRUE(writes.commit_if_due());
    EXPECT_EQ(committed_hashes(), 0);
    ASSERT_TRUE(writes.write(hashes(db, {{"/b", "1-b"}})));
    ASSERT_TRUE(writes.commit_if_due());
    EXPECT_EQ(committed_hashes(), 2);
    EXPECT_FALSE(db.in_transaction());

    // Asked at once, or when the object ends.
    ASSERT_TRUE(writes.write(hashes(db, {{"/c", "1-c"}})));
    ASSERT_TRUE(writes.commit_if_due(true));
    EXPECT_EQ(committed_hashes(), 3);
    {
        GroupedWrites last(db, 100, 1h);
        ASSERT_TRUE(last.write(hashes(db, {{"/d", "1-d"}})));
        EXPECT_EQ(committed_hashes(), 3);
    }
    EXPECT_EQ(committed_hashes(), 4);
}

// A failing write is taken back whole (also the statements it ran before failing), and the writes
// before it are committed: as if each write had been a transaction of its own.
TEST_F(GroupedWritesTest, AFailingWriteTakesBackOnlyItself) {
    GroupedWrites writes(db, 100, 1h);
    ASSERT_TRUE(writes.write(hashes(db, {{"/a", "1-a"}, {"/b", "1-b"}})));
    const auto failed = writes.write([&]() -> DbStatus {
        EXPECT_TRUE(store_file_hashes(db, {{"/c", "1-c"}}));
        return std::unexpected(std::string("disk on fire"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "disk on fire");
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(committed_hashes(), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE path = '/c' AND file_hash IS NULL"), 1);
    // The next write starts a new group.
    ASSERT_TRUE(writes.write(hashes(db, {{"/d", "1-d"}})));
    ASSERT_TRUE(writes.commit());
    EXPECT_EQ(committed_hashes(), 3);
}

}  // namespace
}  // namespace dupliscope
