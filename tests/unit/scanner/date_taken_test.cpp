/*
 * Follows a photo's date from the stored tag to seconds since 1970, one stage at a time.
 * date_text_of cleans the tag's text, parse_date_text turns that text into a number, and
 * date_taken_from chooses among the tags of an ExifSummary. The last test runs read_date_taken
 * over real files in several containers, so it covers all of this together with the reading. At
 * each stage a missing or unusable date is nullopt, while 0 is a valid moment.
 */
#include <gtest/gtest.h>

#include "engine/scanner/date_taken.hpp"
#include "scanner_fixtures.hpp"
#include "support/test_support.hpp"
#include "unit/heic/heif_fixture.hpp"

namespace dupliscope {
namespace {

using testing::ascii_tag;
using testing::short_tag;

// This stage trims but does not judge: the blank template passes through unchanged and is refused
// later by parse_date_text. All leading quotes go, not just one.
TEST(DateTaken, DateTextOfATagValue) {
    struct Case {
        ExifText value;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {{true, "1970:01:01 00:01:40"}, "1970:01:01 00:01:40"},
        {{true, "1970:01:01 00:01:40.25"}, "1970:01:01 00:01:40"},  // sub-seconds dropped
        {{true, "\"1970-01-01 00:01:40\""}, "1970-01-01 00:01:40"},  // quotes trimmed
        {{true, "\"\"2020:1:2 3:04:05\""}, "2020:1:2 3:04:05"},
        {{true, "    :  :     :  :  "}, "    :  :     :  :  "},
        {{false, "1970:01:01 00:01:40"}, std::nullopt},  // not an ASCII field
    };
    for (const auto& c : cases) EXPECT_EQ(date_text_of(c.value), c.text) << c.value.text;
}

TEST(DateTaken, ParsesBothFormatsAsUtcAndRejectsTheRest) {
    struct Case {
        std::string text;
        std::optional<uint64_t> seconds;
    };
    // The text is read as UTC, so the numbers do not depend on the machine's time zone. For
    // 2020:1:2 3:04:05, midnight of that day is 1577923200, and 3 h 4 min 5 s add 11045, which
    // gives 1577934245.
    const Case cases[] = {
        {"1970:01:01 00:01:40", 100},
        {"1970-01-01 00:01:40", 100},
        {"2020:1:2 3:04:05", 1577934245},  // single digits are numbers too
        {"2024:02:29 12:00:00", 1709208000},
        {"1970:01:01 00:00:00", 0},
        {"2023:02:29 12:00:00", std::nullopt},  // no such day
        {"2023:13:01 12:00:00", std::nullopt},
        {"2023:01:01 24:00:00", std::nullopt},
        {"0000:00:00 00:00:00", std::nullopt},
        {"1965:06:01 12:00:00", std::nullopt},  // before 1970
        {"1970:01:01 00:01:40.25", std::nullopt},  // the whole text must be used
        {"1970:01:01T00:01:40", std::nullopt},
        {"1970-01-01 00-01-40", std::nullopt},
        {"                   ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_date_text(c.text), c.seconds) << c.text;
}

// Each usable tag holds a different moment, 100 for digitized and 200 for date_time, so the number
// that comes back tells which tag was used. The second argument of date_taken_from switches the
// fallback on.
TEST(DateTaken, RawFilesFallBackThroughThreeTagsOthersReadOnlyTheOriginal) {
    const ExifText original_1965{true, "1965:01:01 00:00:00"};
    const ExifText digitized{true, "1970:01:01 00:01:40"};
    const ExifText bad{true, "garbage"};
    const ExifText date_time{true, "1970:01:01 00:03:20"};

    ExifSummary only_date_time;
    only_date_time.date_time = date_time;
    EXPECT_EQ(date_taken_from(only_date_time, true), 200u);
    EXPECT_EQ(date_taken_from(only_date_time, false), std::nullopt);

    // An original that cannot be parsed is passed over, and digitized comes before date_time: 100,
    // not 200.
    ExifSummary unparsable_original = only_date_time;
    unparsable_original.date_time_original = bad;
    unparsable_original.date_time_digitized = digitized;
    EXPECT_EQ(date_taken_from(unparsable_original, true), 100u);

    // An original that parses decides, even when its moment lies before 1970.
    ExifSummary early_original = unparsable_original;
    early_original.date_time_original = original_1965;
    EXPECT_EQ(date_taken_from(early_original, true), std::nullopt);

    // A tag of the wrong type counts as unusable even though its text would parse to 100. With no
    // digitized date set, the search ends at date_time, 200.
    ExifSummary non_ascii_original = only_date_time;
    non_ascii_original.date_time_original = ExifText{false, "1970:01:01 00:01:40"};
    EXPECT_EQ(date_taken_from(non_ascii_original, true), 200u);
}

TEST(DateTaken, ReadsTagsWrittenIntoRealFiles) {
    testing::TempDir dir;
    const std::string exif_original = "Exif.Photo.DateTimeOriginal";
    struct Case {
        std::string name;
        std::string container;  // jpeg, png, webp or tiff
        std::vector<testing::ExifTag> tags;
        std::optional<uint64_t> expected;
    };
    // The file name decides whether the fallback applies: the same DateTime tag gives no date in
    // e.jpg but 100 in f.dng. In g.NEF the original from 1965 parses and so settles the matter,
    // and the digitized date is not used.
    const Case cases[] = {
        {"a.jpg", "jpeg", {ascii_tag(exif_original, "1970:01:01 00:01:40")}, 100},
        {"b.jpg", "jpeg", {ascii_tag(exif_original, "1970:01:01 00:01:40.25")}, 100},
        {"c.png", "png", {ascii_tag(exif_original, "1970-01-01 00:01:40")}, 100},
        {"c.webp", "webp", {ascii_tag(exif_original, "1970:01:01 00:01:40")}, 100},
        {"d.tif", "tiff", {ascii_tag(exif_original, "1970:01:01 00:01:40")}, 100},
        {"e.jpg", "jpeg", {ascii_tag("Exif.Image.DateTime", "1970:01:01 00:01:40")}, std::nullopt},
        {"f.dng", "tiff", {ascii_tag("Exif.Image.DateTime", "1970:01:01 00:01:40")}, 100},
        {"g.NEF", "tiff",
         {ascii_tag(exif_original, "1965:01:01 00:00:00"), ascii_tag("Exif.Photo.DateTimeDigitized", "1970:01:01 00:01:40")},
         std::nullopt},
        {"h.jpg", "jpeg", {short_tag(exif_original, {1970, 1, 1})}, std::nullopt},
        {"i.jpg", "jpeg", {ascii_tag(exif_original, "0000:00:00 00:00:00")}, std::nullopt},
        {"j.jpg", "jpeg", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto path = dir / c.name;
        if (c.container == "jpeg") testing::write_bytes(path, testing::encode_test_jpeg(16, 8));
        if (c.container == "webp") testing::write_bytes(path, testing::encode_test_webp(16, 8));
        if (c.container == "tiff") testing::write_test_tiff(path, 16, 8);
        // A PNG gets its tags while it is written; the other containers are written first and
        // tagged afterwards. With an empty tag list, as for j.jpg, the plain image stays without
        // Exif.
        if (c.container == "png")
            testing::write_png_with_exif(path, 16, 8, c.tags);
        else if (!c.tags.empty())
            testing::write_exif(path, c.tags);
        EXPECT_EQ(read_date_taken(path.string()), c.expected) << c.name;
    }
    // HEIF keeps its Exif block as an item of the meta box.
    const auto heic = testing::heif_file(
        testing::exif_item(testing::exif_tiff_block({ascii_tag(exif_original, "1970:01:01 00:01:40")})));
    testing::write_bytes(dir / "k.heic", testing::as_text(heic));
    EXPECT_EQ(read_date_taken((dir / "k.heic").string()), 100u);

    // Files that are not there, or hold no recognised container, have no date.
    EXPECT_EQ(read_date_taken((dir / "missing.jpg").string()), std::nullopt);
    // The ending .jpg alone must not be enough; the content has to be a container too.
    testing::write_bytes(dir / "text.jpg", "not an image at all");
    EXPECT_EQ(read_date_taken((dir / "text.jpg").string()), std::nullopt);
}

}  // namespace
}  // namespace dupliscope
