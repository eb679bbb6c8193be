/*
 * Holds the direct JSON writer for duplicate groups to the output of the JSON tree, which serves
 * as the reference: the same groups go through both and the bytes must match. Text that is not
 * UTF-8 must make both fail.
 */
#include "engine/core/groups_json_text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "engine/core/records_json.hpp"

namespace dupliscope {
namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();

ImageMetadata photo(std::string path, std::string name = "p.jpg") {
    return ImageMetadata{std::move(path), std::move(name), 10, 1'600'000'000, std::nullopt, 4, 3, false};
}

// Turns the writer's bytes into a string so that they can be compared with dump().
std::string text_of(const std::vector<DuplicateGroup>& groups) {
    const auto bytes = duplicate_groups_json_text(groups);
    return std::string(bytes.begin(), bytes.end());
}

TEST(GroupsJsonText, SameBytesAsTheJsonTree) {
    ImageMetadata extremes = photo("/a/0.jpg", "0.jpg");
    extremes.size = 0;
    extremes.date_taken = 0;
    extremes.date_created = kMaxU64;
    extremes.width = 0;
    extremes.height = kMaxU32;
    extremes.selected = true;
    ImageMetadata largest = photo("/a/max.jpg");
    largest.size = kMaxU64;
    largest.date_taken = std::nullopt;
    largest.width = kMaxU32;

    // Covers no groups, a group without photos, the ends of the number ranges, absent dates,
    // multi-byte text, and characters that JSON must escape, in keys as well as in paths and
    // names.
    const std::vector<std::vector<DuplicateGroup>> cases = {
        {},
        {{"10-aa", {}}},
        {{"10-aa", {extremes, largest}}, {"group_7", {photo("/b/c.jpg")}}},
        {{"h", {photo("/é/日本/📷 ü.jpg", "📷 ü.jpg"), photo("/a/\x7f/x.png")}}},
        {{"q\"\\", {photo("/a \"b\"\\c/d.jpg", "\"b\"\\"), photo("/a/with/slash/", "")}}},
        {{"",
          {photo(std::string("/c/\x01\x1f\b\f\n\r\t", 9) + std::string(1, '\0') + "z.jpg", "tab\there")}}},
    };
    for (const auto& groups : cases) EXPECT_EQ(text_of(groups), to_json(groups).dump());
}

TEST(GroupsJsonText, TextThatIsNotUtf8FailsAsTheJsonTreeDoes) {
    // In order: a byte that never occurs in UTF-8, an overlong slash, a surrogate, a value above
    // U+10FFFF, and a three-byte character cut after two bytes.
    const std::string bad[] = {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "ok\xe2\x82"};
    for (const auto& b : bad) {
        const std::vector<std::vector<DuplicateGroup>> cases = {
            {{"k", {photo("/a/" + b + ".jpg")}}},
            {{"k", {photo("/a/x.jpg", b)}}},
            {{b, {photo("/a/x.jpg")}}},
        };
        for (const auto& groups : cases) {
            // The tree may fail with any exception, while the direct writer must throw
            // JsonWriteError with the fixed text.
            EXPECT_ANY_THROW(to_json(groups).dump());
            try {
                (void)duplicate_groups_json_text(groups);
                // Records the failure without leaving the test, so the remaining cases still run.
                ADD_FAILURE() << "expected a write error";
            } catch (const JsonWriteError& e) {
                EXPECT_STREQ(e.what(), kInvalidPathUtf8);
            }
        }
    }
}

}  // namespace
}  // namespace dupliscope
