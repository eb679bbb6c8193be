/*
 * Runs the photo table's queries against a real database supplied by the fixture and checks both
 * their answers and the rows they leave. Tests usually store photos through upsert_photos, then
 * use raw SQL to set states that the query functions don't write, such as NULL histograms or
 * out-of-range numbers. Where the statements themselves matter, trace() is called after the setup,
 * so that the recorded list holds just the calls under test. Results are sorted before comparison
 * where the order of rows is not part of what is checked.
 */
#include "engine/database/photo_queries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "unit/database/query_fixture.hpp"

namespace dupliscope {
namespace {

using testing::QueryFixture;
using Paths = std::vector<std::string>;

// Builds a photo with fixed date and pixels, so whole metadata values can be compared later. The
// name is cut out before the path is moved away; swapping those lines would read a moved-from
// string. For "/p/a.jpg" the last slash is at 2, so the name starts at 3; without a slash, npos +
// 1 wraps to 0 and the whole path is the name.
ImageMetadata photo(std::string path, uint64_t size = 10) {
    ImageMetadata m;
    m.name = path.substr(path.rfind('/') + 1);
    m.path = std::move(path);
    m.size = size;
    m.date_taken = 1000;
    m.width = 64;
    m.height = 48;
    return m;
}

Paths sorted(Paths p) {
    std::sort(p.begin(), p.end());
    return p;
}

// Adds storing helpers to the query fixture. A failed ASSERT in them leaves just the helper, so
// the test goes on and its later checks may fail as well.
class PhotoQueries : public QueryFixture {
protected:
    void store(const std::vector<ImageMetadata>& photos) {
        auto written = upsert_photos(db, photos);
        ASSERT_TRUE(written.has_value()) << written.error();
    }
    void store_paths(const Paths& paths) {
        std::vector<ImageMetadata> photos;
        for (const auto& p : paths) photos.push_back(photo(p));
        store(photos);
    }
};

// Even a BEGIN would show up in the recorded statements, so an empty record proves that the
// database was not touched.
TEST_F(PhotoQueries, EmptyBatchesReturnAtOnceWithoutATransaction) {
    trace();
    EXPECT_EQ(upsert_photos(db, {}), 0u);
    EXPECT_EQ(delete_photos_by_paths(db, {}), 0u);
    EXPECT_EQ(update_hashes_batch(db, {}), 0u);
    EXPECT_EQ(update_file_hashes_batch(db, {}), 0u);
    EXPECT_TRUE(set_selected_batch(db, {}, true).has_value());
    EXPECT_TRUE(statements.empty()) << statements.front();
}

TEST_F(PhotoQueries, UpsertReplacesSizeDatesAndPixelsButKeepsNameFlagAndHashes) {
    store({photo("/p/a.jpg", 10)});
    // These four columns are set directly, so that the second upsert has something it could
    // wrongly overwrite.
    sql("UPDATE photos SET selected = 1, file_hash = 'h', ahash_hex = 'a', histogram = 'g'");

    auto again = photo("/p/a.jpg", 20);
    again.name = "renamed.jpg";
    // The missing date must replace the stored 1000 with NULL: a new scan can clear a date as well
    // as change it.
    again.date_taken.reset();
    again.date_created = 5;
    again.width = 7;
    trace();
    EXPECT_EQ(upsert_photos(db, {again}), 1u);
    EXPECT_EQ(count_starting("BEGIN DEFERRED"), 1u);

    auto record = get_photo_record(db, "/p/a.jpg");
    ASSERT_TRUE(record.has_value() && record->has_value());
    const auto& r = **record;
    EXPECT_EQ(r.metadata.name, "a.jpg");
    EXPECT_EQ(r.metadata.size, 20u);
    EXPECT_EQ(r.metadata.date_taken, std::nullopt);
    EXPECT_EQ(r.metadata.date_created, 5u);
    EXPECT_EQ(r.metadata.width, 7u);
    EXPECT_TRUE(r.metadata.selected);
    EXPECT_EQ(r.file_hash, "h");
    EXPECT_EQ(r.ahash_hex, "a");
    EXPECT_EQ(r.histogram, "g");

    // The same path twice in one list: one row, the first name, the later size.
    auto first = photo("/p/b.jpg", 1);
    auto second = photo("/p/b.jpg", 2);
    second.name = "other";
    // The answer counts records written, not rows: two records for one path give 2, while the
    // table gains a single row and holds 2 in total with /p/a.jpg.
    EXPECT_EQ(upsert_photos(db, {first, second}), 2u);
    auto b = get_photo_record(db, "/p/b.jpg");
    ASSERT_TRUE(b.has_value() && b->has_value());
    EXPECT_EQ((*b)->metadata.name, "b.jpg");
    EXPECT_EQ((*b)->metadata.size, 2u);
    EXPECT_EQ(count_photos(db), 2);
}

TEST_F(PhotoQueries, AnUnbindableSizeFailsTheWholeBatch) {
    std::vector<ImageMetadata> batch;
    for (int i = 0; i < 1000; ++i) batch.push_back(photo("/p/" + std::to_string(i) + ".jpg"));
    // The bad record has 700 good ones before it and 299 behind it. As the table must be empty
    // afterwards, none of those ahead may stay, and the connection must be out of the transaction,
    // ready for the retry below.
    batch[700].size = uint64_t{1} << 63;
    auto written = upsert_photos(db, batch);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "out of range integral type conversion attempted");
    EXPECT_EQ(count_photos(db), 0);
    EXPECT_FALSE(db.in_transaction());

    batch[700].size = (uint64_t{1} << 63) - 1;  // the largest that binds
    EXPECT_EQ(upsert_photos(db, batch), 1000u);
}

TEST_F(PhotoQueries, APathThatIsNotUtf8IsRefusedAndNothingIsStored) {
    // Stored, such a path would become the empty path (or an unreadable row); refusing keeps the
    // library as it was and tells the caller.
    auto written = upsert_photos(db, {photo("/p/good.jpg"), photo(std::string("/p/bad\xff\xfe.jpg"))});
    ASSERT_FALSE(written.has_value());
    // The message shows the two bad bytes as \xFF and \xFE, so it is itself readable text. The
    // good photo ahead of the bad one is refused with it.
    EXPECT_EQ(written.error(), "Cannot store a photo whose path is not valid UTF-8: /p/bad\\xFF\\xFE.jpg");
    EXPECT_EQ(count_photos(db), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE path = ''"), 0);
}

TEST_F(PhotoQueries, PathsUnderFolderIsALiteralCaseSensitiveBytePrefix) {
    // The paths come in near-equal groups: the same folder in different case, names that a LIKE
    // wildcard would confuse, and accented letters of more than one byte.
    store_paths({"/x/Photos/a.jpg", "/x/photos/b.jpg", "/x/Photos 2/c.jpg", "/x/Photos.jpg", "/x/PHOTOS/d.jpg",
                 "/d/my_pics/z.jpg", "/d/myXpics/z.jpg", "/d/100%/a.jpg", "/d/1000/b.jpg", "/e/Élan/a.jpg",
                 "/e/élan/b.jpg", "/e/él/c.jpg"});
    struct Case {
        std::string folder;
        Paths expected;
    };
    const Case cases[] = {
        {"/x/Photos", {"/x/Photos 2/c.jpg", "/x/Photos.jpg", "/x/Photos/a.jpg"}},
        {"/x/Photos/", {"/x/Photos/a.jpg"}},
        {"/x/photos/", {"/x/photos/b.jpg"}},
        {"/d/my_pics", {"/d/my_pics/z.jpg"}},  // _ is no wildcard
        {"/d/100%", {"/d/100%/a.jpg"}},        // % is no wildcard
        {"/d/%", {}},
        {"/e/Élan", {"/e/Élan/a.jpg"}},
        {"/e/é", {"/e/él/c.jpg", "/e/élan/b.jpg"}},
        {"/x/Photos/a.jpg/", {}},
        {"/nowhere", {}},
    };
    // A prefix without a final slash takes in neighbours: "/x/Photos" also finds "/x/Photos
    // 2/c.jpg" and "/x/Photos.jpg". A caller who means the folder alone has to add the slash, as
    // the second case does.
    for (const auto& c : cases) {
        auto found = get_paths_under_folder(db, c.folder);
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_EQ(sorted(*found), sorted(c.expected)) << "folder " << c.folder;
    }
    // The empty prefix fits every path, so the whole library of 12 comes back. Callers must not
    // pass it when they mean "no folder".
    auto all = get_paths_under_folder(db, "");
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 12u);
}

TEST_F(PhotoQueries, DeleteCutsLongListsIntoChunksOfFiveHundredInOneTransaction) {
    Paths stored, asked;
    for (int i = 0; i < 1001; ++i) asked.push_back("/p/" + std::to_string(i));
    // Even numbers from 0 to 1000 are stored, 501 of the 1001 paths asked for. "/p/kept" is stored
    // but not asked for and has to survive.
    for (int i = 0; i < 1001; i += 2) stored.push_back(asked[i]);
    stored.push_back("/p/kept");
    store_paths(stored);

    trace();
    auto deleted = delete_photos_by_paths(db, asked);
    ASSERT_TRUE(deleted.has_value()) << deleted.error();
    // Each question mark in a traced DELETE is one bound path, so counting them gives the chunk
    // sizes: 1001 = 500 + 500 + 1.
    std::vector<size_t> placeholders;
    for (const auto& s : statements)
        if (s.starts_with("DELETE FROM photos WHERE path IN ("))
            placeholders.push_back(static_cast<size_t>(std::count(s.begin(), s.end(), '?')));
    EXPECT_EQ(placeholders, (std::vector<size_t>{500, 500, 1}));
    EXPECT_EQ(count_starting("BEGIN DEFERRED"), 1u);
    EXPECT_EQ(count_starting("COMMIT"), 1u);
    // Numbering starts again at ?1 in every chunk.
    EXPECT_EQ(statements[statements.size() - 2], "DELETE FROM photos WHERE path IN (?1)");
    // Rows really deleted are counted, summed over the chunks; the 500 paths without a row add
    // nothing.
    EXPECT_EQ(*deleted, 501u);
    EXPECT_EQ(count_photos(db), 1);
}

TEST_F(PhotoQueries, HashWritesSkipRecordsWithoutTheirHash) {
    store_paths({"/a", "/b", "/c"});
    // A record without a fingerprint is skipped whole, even with a file hash.
    auto written = update_hashes_batch(db, {{"/a", "10-aa", "", "g"}, {"/b", "10-bb", "", ""}});
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, 0u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE file_hash IS NULL"), 3);

    // The fields are path, file hash, fingerprint and histogram. "/a" has a fingerprint and is
    // written, "/missing" has one but no row, and "/b" has none and is skipped although it has a
    // histogram.
    written = update_hashes_batch(db, {{"/a", "", "00ff", ""}, {"/missing", "x", "y", "z"}, {"/b", "", "", "h"}});
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, 2u);  // the record without a row counts, the skipped one does not
    auto a = get_photo_record(db, "/a");
    ASSERT_TRUE(a.has_value() && a->has_value());
    EXPECT_EQ((*a)->file_hash, "");  // empty text, not NULL
    EXPECT_EQ((*a)->ahash_hex, "00ff");
    EXPECT_EQ((*a)->histogram, "");

    // Here the file hash decides: "/b" is skipped for its empty one, while "/c" and the rowless
    // "/nope" make the 2.
    auto pairs = update_file_hashes_batch(db, {{"/b", ""}, {"/c", "5-cc"}, {"/nope", "1-x"}});
    ASSERT_TRUE(pairs.has_value());
    EXPECT_EQ(*pairs, 2u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE file_hash = '5-cc'"), 1);

    // Empty stored text is "hashed"; only NULL is listed.
    EXPECT_EQ(sorted(get_unhashed_paths(db, false).value()), (Paths{"/b"}));
    // With true, a missing fingerprint is enough to be listed. "/c" has a file hash but no
    // fingerprint, so it joins "/b"; "/a" has both columns set, its file hash being empty text,
    // and stays out.
    EXPECT_EQ(sorted(get_unhashed_paths(db, true).value()), (Paths{"/b", "/c"}));
}

// A file that could not be read when its copies were compared is listed again by both modes, even
// with its fingerprint stored, so that once readable it joins its copies.
TEST_F(PhotoQueries, UnhashedListsTakeInFilesKeyedUnread) {
    // The first row has no hash and the next two are complete in both forms of file hash, so they
    // must stay out. The last two carry the "-unread-" part, which alone must bring them back into
    // the lists, with or without a fingerprint.
    store_paths({"/none", "/quick", "/digest", "/unread", "/unread-no-print"});
    sql("UPDATE photos SET file_hash = '3-aa', ahash_hex = 'f0' WHERE path = '/quick'");
    sql("UPDATE photos SET file_hash = '3-aa-bb', ahash_hex = 'f0' WHERE path = '/digest'");
    sql("UPDATE photos SET file_hash = '3-aa-unread-cc', ahash_hex = 'f0' WHERE path = '/unread'");
    sql("UPDATE photos SET file_hash = '3-aa-unread-dd' WHERE path = '/unread-no-print'");
    EXPECT_EQ(sorted(get_unhashed_paths(db, false).value()), (Paths{"/none", "/unread", "/unread-no-print"}));
    EXPECT_EQ(sorted(get_unhashed_paths(db, true).value()), (Paths{"/none", "/unread", "/unread-no-print"}));
}

TEST_F(PhotoQueries, LoadHashedPhotosReadsNullHistogramAsEmptyAndFailsOnABadRow) {
    store_paths({"/a", "/b", "/c"});
    sql("UPDATE photos SET ahash_hex = '0123456789abcdef', histogram = NULL WHERE path = '/a'");
    sql("UPDATE photos SET ahash_hex = 'ffff', histogram = x'41', selected = 1, width = 3 WHERE path = '/b'");
    auto loaded = load_hashed_photos(db);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // "/c" has no fingerprint and is left out; a NULL or unusable histogram does not keep a photo
    // out.
    ASSERT_EQ(loaded->size(), 2u);
    std::sort(loaded->begin(), loaded->end(), [](auto& l, auto& r) { return l.path < r.path; });
    EXPECT_EQ((*loaded)[0].histogram, "");
    EXPECT_EQ((*loaded)[0].ahash_hex, "0123456789abcdef");
    EXPECT_EQ((*loaded)[0].metadata, photo("/a"));
    EXPECT_EQ((*loaded)[1].histogram, "");  // a BLOB is no text
    EXPECT_TRUE((*loaded)[1].metadata.selected);
    EXPECT_EQ((*loaded)[1].metadata.width, 3u);

    // One unreadable row fails the whole load, so the caller never gets a list that is silently
    // short of a photo.
    sql("UPDATE photos SET size = -1 WHERE path = '/b'");
    loaded = load_hashed_photos(db);
    ASSERT_FALSE(loaded.has_value());
    // The index is the column's place in this query. The duplicate query in the next test reads
    // size at index 3, so reordering a SELECT changes these texts.
    EXPECT_EQ(loaded.error(), "Integer -1 out of range at index 2");
}

TEST_F(PhotoQueries, ColumnReadFailuresCarryTheirTexts) {
    store_paths({"/a"});
    struct Case {
        const char* update;
        std::string error;
    };
    const Case cases[] = {
        {"UPDATE photos SET width = 4294967296", "Integer 4294967296 out of range at index 6"},
        {"UPDATE photos SET selected = 2147483648", "Integer 2147483648 out of range at index 8"},
        {"UPDATE photos SET date_taken = 'x'", "Invalid column type Text at index: 4, name: date_taken"},
        {"UPDATE photos SET size = NULL", "Invalid column type Null at index: 3, name: size"},
        {"UPDATE photos SET name = CAST(x'61ff' AS TEXT)",
         "Conversion error from type Text at index: 2, invalid utf-8 sequence of 1 bytes from index 1"},
    };
    for (const auto& c : cases) {
        // Neither this reset nor the update after it has a WHERE, so both change "/b" too once it
        // exists. Replacing "/b" afterwards makes it good again, which leaves "/a" as the one bad
        // row. Both need the hash 'h', because a photo without a twin would not be in a group and
        // its bad column might never be read.
        sql("UPDATE photos SET width = 64, selected = 0, date_taken = 1000, size = 10, name = 'a', "
            "file_hash = 'h'");
        sql(c.update);
        sql("INSERT OR REPLACE INTO photos (path, name, size, file_hash) VALUES ('/b', 'b', 10, 'h')");
        auto groups = query_exact_duplicates(db);
        ASSERT_FALSE(groups.has_value()) << c.update;
        EXPECT_EQ(groups.error(), c.error);
    }
}

TEST_F(PhotoQueries, ExactDuplicatesGroupEqualNonEmptyHashes) {
    store_paths({"/a", "/b", "/c", "/d", "/e", "/f", "/g"});
    // Three photos share "9-x" and one has "9-y" to itself, so one group is expected: a hash held
    // by a single photo is no duplicate.
    update_file_hashes_batch(db, {{"/a", "9-x"}, {"/b", "9-x"}, {"/c", "9-x"}, {"/d", "9-y"}});
    // Empty texts mean "no hash": they never make /e and /f a group.
    sql("UPDATE photos SET file_hash = '' WHERE path IN ('/e', '/f')");
    auto groups = query_exact_duplicates(db);
    ASSERT_TRUE(groups.has_value()) << groups.error();
    ASSERT_EQ(groups->size(), 1u);
    EXPECT_EQ((*groups)[0].hash_key, "9-x");
    Paths members;
    for (const auto& p : (*groups)[0].photos) members.push_back(p.path);
    EXPECT_EQ(sorted(members), (Paths{"/a", "/b", "/c"}));
    EXPECT_EQ(has_exact_duplicates(db), true);

    // This leaves "/a" as the last holder of "9-x", and the group must disappear. The quick
    // yes-or-no query has to agree with the full one both before and after.
    sql("UPDATE photos SET file_hash = NULL WHERE path IN ('/b', '/c')");
    EXPECT_EQ(query_exact_duplicates(db)->size(), 0u);
    EXPECT_EQ(has_exact_duplicates(db), false);
}

TEST_F(PhotoQueries, PhotoRecordMatchesTheExactPath) {
    EXPECT_EQ(count_photos(db), 0);
    EXPECT_EQ(has_exact_duplicates(db), false);
    store_paths({"/P/a.jpg"});
    // The variants differ in the case of the folder or file, in the kind of slash, and by a space
    // at the end; none may be folded into the stored path.
    for (const char* other : {"/p/a.jpg", "/P/A.jpg", "\\P\\a.jpg", "/P/a.jpg "}) {
        auto record = get_photo_record(db, other);
        // A path without a row is a success holding an empty optional. An error is kept for a
        // query that failed, so callers have two levels to check.
        ASSERT_TRUE(record.has_value());
        EXPECT_FALSE(record->has_value()) << other;
    }
    auto record = get_photo_record(db, "/P/a.jpg");
    ASSERT_TRUE(record.has_value() && record->has_value());
    EXPECT_EQ((*record)->file_hash, std::nullopt);
    EXPECT_EQ((*record)->metadata, photo("/P/a.jpg"));
}

TEST_F(PhotoQueries, SelectionFlagIsTrueOnlyForOne) {
    store_paths({"/a", "/b", "/c", "/d"});
    // "/nowhere" has no row, and flagging it is not an error. "/b" is set here and cleared in the
    // next call, to show that false really removes the flag.
    ASSERT_TRUE(set_selected_batch(db, {"/a", "/b", "/nowhere"}, true).has_value());
    ASSERT_TRUE(set_selected_batch(db, {"/b"}, false).has_value());
    // The batch call takes a bool, so odd values such as 2 and -1 have to be written by raw SQL.
    // The list of selected paths and the single record must both treat them as not selected, or
    // the two would disagree about the same photo.
    sql("UPDATE photos SET selected = 2 WHERE path = '/c'");
    sql("UPDATE photos SET selected = -1 WHERE path = '/d'");
    EXPECT_EQ(get_selected_paths(db).value(), (Paths{"/a"}));
    for (const char* path : {"/c", "/d"}) EXPECT_FALSE(get_photo_record(db, path).value()->metadata.selected);
    EXPECT_TRUE(get_photo_record(db, "/a").value()->metadata.selected);
}

}  // namespace
}  // namespace dupliscope
