/*
 * Pins the JSON form of the engine's records in both directions. Writing is compared as exact
 * text, so field order, spacing and number format all count; reading is checked through the value
 * or the exact error message. The sample photo is shared by the writing, round-trip and
 * invalid-path tests, and the last test covers the UTF-8 check by itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/core/records_json.hpp"
#include "engine/core/utf8.hpp"

namespace dupliscope {
namespace {

// The path holds quotes, a backslash and a non-ASCII letter to exercise escaping. One date is
// absent and the other is 0, so a writer or reader that confuses the two is caught.
ImageMetadata sample_photo() {
    return ImageMetadata{"/photos/a \"b\"\\é.jpg", "a.jpg", 12, std::nullopt, 0, 640, 480, true};
}

TEST(RecordsJson, ImageMetadataIsCompactOrderedAndNullsAbsentDates) {
    EXPECT_EQ(to_json(sample_photo()).dump(),
              R"({"path":"/photos/a \"b\"\\é.jpg","name":"a.jpg","size":12,"date_taken":null,)"
              R"("date_created":0,"width":640,"height":480,"selected":true})");
}

TEST(RecordsJson, PayloadsKeepTheirFieldOrder) {
    // 100.0 / 3 has no exact binary form; the text expected is the shortest one that reads back as
    // the same double.
    EXPECT_EQ(to_json(HashProgress{1, 3, 100.0 / 3}).dump(),
              R"({"processed":1,"total":3,"percentage":33.333333333333336})");
    // JSON has no NaN, so the percentage becomes null.
    EXPECT_EQ(to_json(HashProgress{0, 0, std::nan("")}).dump(), R"({"processed":0,"total":0,"percentage":null})");
    EXPECT_EQ(to_json(SimilarityProgress{"computing", 42, 7}).dump(),
              R"({"phase":"computing","percentage":42,"pairs_found":7})");
    // The largest 64-bit value must appear digit for digit; passing through a double would round
    // it.
    EXPECT_EQ(to_json(ScanProgress{"/x", 1, 2, std::numeric_limits<uint64_t>::max()}).dump(),
              R"({"current_folder":"/x","folder_index":1,"total_folders":2,"images_found":18446744073709551615})");
    EXPECT_EQ(to_json(CatalogScanProgress{"saving", 1, 2, 3, 4, 5}).dump(),
              R"({"phase":"saving","processed":1,"total":2,"verified":3,"missing":4,"cloud_skipped":5})");
    EXPECT_EQ(to_json(ActionHistoryEntry{7, "move", 3, 2, 1, "/t", 99, std::nullopt, "exact"}).dump(),
              R"({"id":7,"action_type":"move","file_count":3,"success_count":2,"failed_count":1,)"
              R"("destination":"/t","timestamp":99,"scan_type":null,"scan_mode":"exact"})");
    EXPECT_EQ(to_json(UpdateInfo{true, "5.0.0", "5.0.1", "u", "linux"}).dump(),
              R"({"update_available":true,"current_version":"5.0.0","latest_version":"5.0.1",)"
              R"("download_url":"u","platform":"linux"})");
}

TEST(RecordsJson, PathThatIsNotUtf8CannotBeWritten) {
    ImageMetadata m = sample_photo();
    m.path = "/photos/\xff.jpg";
    // The error has to come from to_json itself, before any dump() call.
    try {
        (void)to_json(m);
        FAIL() << "expected a write error";
    } catch (const JsonWriteError& e) {
        EXPECT_STREQ(e.what(), "path contains invalid UTF-8 characters");
    }
}

TEST(RecordsJson, ImageMetadataRoundTripsThroughTheReader) {
    const ImageMetadata m = sample_photo();
    auto back = read_image_metadata(to_json(m));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, m);
}

// One reader input with its outcome: either the read succeeds, or it fails with exactly this
// message.
struct ReadCase {
    const char* json;
    const char* error;  // nullptr: the read succeeds
};

TEST(RecordsJson, ImageMetadataReaderCases) {
    // Objects may omit the dates and carry unknown fields such as "x", while arrays are read by
    // position and need exactly 8 elements. When several fields are missing, the first in record
    // order is named: an object with only name and width reports `path`. 4294967296 is 2^32, one
    // more than a u32 can hold, whereas the largest u64 is accepted as a size.
    const ReadCase cases[] = {
        {R"({"path":"p","name":"n","size":1,"width":2,"height":3,"selected":false})", nullptr},
        {R"({"path":"p","name":"n","size":1,"date_taken":null,"width":2,"height":3,"selected":false,"x":[1]})",
         nullptr},
        {R"({"path":"p","name":"n","size":18446744073709551615,"width":2,"height":3,"selected":false})", nullptr},
        {R"(["p","n",1,null,5,2,3,true])", nullptr},
        {R"({"name":"n","width":2})", "missing field `path`"},
        {R"({"path":"p","name":"n","size":1,"width":2,"selected":true})", "missing field `height`"},
        {R"({"path":"p","name":"n","size":1,"width":2,"height":3,"selected":1})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"path":"p","name":"n","size":"12","width":2,"height":3,"selected":true})",
         "invalid type: string \"12\", expected u64"},
        {R"({"path":"p","name":"n","size":-1,"width":2,"height":3,"selected":true})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"path":"p","name":"n","size":1,"width":4294967296,"height":3,"selected":true})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"(["p","n",1,null,5,2,3])", "invalid length 7, expected struct ImageMetadata with 8 elements"},
        {R"(["p","n",1,null,5,2,3,true,0])", "invalid length 9, expected fewer elements in array"},
        {R"("p")", "invalid type: string \"p\", expected struct ImageMetadata"},
    };
    for (const auto& c : cases) {
        auto r = read_image_metadata(Json::parse(c.json));
        if (c.error == nullptr) {
            EXPECT_TRUE(r.has_value()) << c.json << ": " << r.error();
        } else {
            // Must stop the test here, because calling error() on a result that holds a value is
            // undefined.
            ASSERT_FALSE(r.has_value()) << c.json;
            EXPECT_EQ(r.error(), c.error) << c.json;
        }
    }
    // A null date has to come back as absent, not as 0.
    auto with_null_date = read_image_metadata(
        Json::parse(R"({"path":"p","name":"n","size":1,"date_taken":null,"width":2,"height":3,"selected":false})"));
    ASSERT_TRUE(with_null_date);
    EXPECT_FALSE(with_null_date->date_taken);
}

TEST(RecordsJson, DuplicateGroupReaderCases) {
    // A group reads from an object or from a two-element array, and an empty photo list is valid
    // in both forms.
    EXPECT_TRUE(read_duplicate_group(Json::parse(R"({"hash_key":"k","photos":[]})")));
    EXPECT_TRUE(read_duplicate_group(Json::parse(R"(["k",[]])")));
    EXPECT_EQ(read_duplicate_group(Json::parse(R"(["k"])")).error(),
              "invalid length 1, expected struct DuplicateGroup with 2 elements");
    EXPECT_EQ(read_duplicate_group(Json::parse(R"(["k",[],1])")).error(),
              "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(read_duplicate_group(Json::parse("7")).error(),
              "invalid type: integer `7`, expected struct DuplicateGroup");
    EXPECT_EQ(read_duplicate_group(Json::parse(R"({"photos":[]})")).error(), "missing field `hash_key`");
    // The first photo that fails fails the whole list.
    EXPECT_EQ(read_duplicate_groups(Json::parse(R"([{"hash_key":"k","photos":[{"path":"p"}]}])")).error(),
              "missing field `name`");
}

TEST(Utf8, ValidationCases) {
    EXPECT_TRUE(is_valid_utf8("plain é 日本 😀"));
    EXPECT_FALSE(is_valid_utf8("\xff"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
    // The index counts bytes from 0: "a" is 0, "b" is 1, and the bad byte is 2.
    EXPECT_EQ(utf8_error("ab\xff"), "invalid utf-8 sequence of 1 bytes from index 2");
}

}  // namespace
}  // namespace dupliscope
