/*
 * Runs paths_to_mark over a table of duplicate groups and compares the complete result, so each
 * row pins both which photo is kept and the order of the others. group() turns short Photo rows
 * into a DuplicateGroup, a RuleCase pairs such groups with a rule text, and the parameterised
 * suite makes one named test of each row. A last test checks by itself which texts
 * parse_selection_rule accepts.
 */
#include "engine/review/selection_rules.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace dupliscope {
namespace {

// The defaults let a row give just the fields its rule looks at. Rows are filled by position, so a
// row that sets a size must first write kNone for both dates.
struct Photo {
    std::string path;
    std::optional<uint64_t> taken = std::nullopt;
    std::optional<uint64_t> created = std::nullopt;
    uint64_t size = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Keeps the photos in the order given, which matters because ties are settled by it. The path
// fills the first two fields of the engine's photo.
DuplicateGroup group(std::initializer_list<Photo> photos) {
    DuplicateGroup g{"key", {}};
    for (const auto& p : photos)
        g.photos.push_back({p.path, p.path, p.size, p.taken, p.created, p.width, p.height, true});
    return g;
}

struct RuleCase {
    const char* name;
    std::string rule;
    std::vector<DuplicateGroup> groups;
    std::vector<std::string> marked;  // in the order they are listed
};

class SelectionRuleTable : public ::testing::TestWithParam<RuleCase> {};

TEST_P(SelectionRuleTable, KeepsOnePhotoPerGroupAndListsTheRest) {
    const auto& c = GetParam();
    // Compares as ordered lists: the right photos in another order fail too.
    EXPECT_EQ(paths_to_mark(c.groups, c.rule), c.marked);
}

constexpr auto kNone = std::nullopt;
// Under keep-oldest this date ranks level with no date at all, so of the two the photo listed
// first is kept.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// A: no dates; B: created 100; C: taken 50, created 10 (the taken date wins).
const Photo A{"A", kNone, kNone}, B{"B", kNone, 100}, C{"C", 50, 10};

// The marked photos follow the rule's own order, best first, with the kept one left out. For
// keep-oldest on A, B, C the dates are none, 100 and 50: C is kept, then B, then undated A. Equal
// values keep their given order: 65536 x 1 and 256 x 256 are both 65536, so "wide" stays and
// "square" is marked. A rule that is not recognised keeps the first photo and leaves the rest as
// they were.
INSTANTIATE_TEST_SUITE_P(
    Rules, SelectionRuleTable,
    ::testing::Values(
        RuleCase{"oldest_undated_last", "keep-oldest", {group({A, B, C})}, {"B", "A"}},
        RuleCase{"newest_undated_as_zero", "keep-newest", {group({A, B, C})}, {"C", "A"}},
        // Date 0 is a date: it beats the creation date and ties with undated photos for "newest".
        RuleCase{
            "oldest_taken_zero_is_present", "keep-oldest", {group({{"late", 5}, {"zero", 0, 99}})}, {"late"}},
        RuleCase{"newest_zero_ties_undated", "keep-newest", {group({{"undated"}, {"zero", 0}})}, {"zero"}},
        RuleCase{
            "oldest_all_undated_keep_order", "keep-oldest", {group({{"u1"}, {"u2"}, {"u3"}})}, {"u2", "u3"}},
        RuleCase{
            "oldest_max_date_ties_undated", "keep-oldest", {group({{"undated"}, {"max", kMax}})}, {"max"}},
        RuleCase{"largest",
                 "keep-largest",
                 {group({{"s", kNone, kNone, 5}, {"l", kNone, kNone, 9}, {"m", kNone, kNone, 7}})},
                 {"m", "s"}},
        RuleCase{"largest_tie_first_kept",
                 "keep-largest",
                 {group({{"first", kNone, kNone, 9}, {"second", kNone, kNone, 9}})},
                 {"second"}},
        RuleCase{"smallest",
                 "keep-smallest",
                 {group({{"l", kNone, kNone, 9}, {"s", kNone, kNone, 5}, {"s2", kNone, kNone, 5}})},
                 {"s2", "l"}},
        // 65536 x 65536 is 2^32 in 64 bits, not 0.
        RuleCase{"highest_res_no_wrap",
                 "keep-highest-res",
                 {group({{"small", kNone, kNone, 0, 2, 2}, {"huge", kNone, kNone, 0, 65536, 65536}})},
                 {"small"}},
        RuleCase{"lowest_res_equal_products",
                 "keep-lowest-res",
                 {group({{"wide", kNone, kNone, 0, 65536, 1}, {"square", kNone, kNone, 0, 256, 256}})},
                 {"square"}},
        RuleCase{"lowest_res_zero_width_is_zero",
                 "keep-lowest-res",
                 {group({{"big", kNone, kNone, 0, 10, 10}, {"nowidth", kNone, kNone, 0, 0, 500}})},
                 {"big"}},
        RuleCase{"unknown_rule_keeps_first", "keep-everything", {group({C, B, A})}, {"B", "A"}},
        RuleCase{"rule_in_other_case_is_unknown", "KEEP-OLDEST", {group({A, B, C})}, {"B", "C"}},
        RuleCase{"rule_with_trailing_blank_is_unknown", "keep-oldest ", {group({A, B, C})}, {"B", "C"}},
        RuleCase{"groups_of_one_and_none_mark_nothing",
                 "keep-newest",
                 {group({A}), DuplicateGroup{"empty", {}}, group({B, C})},
                 {"C"}},
        RuleCase{"groups_in_given_order",
                 "keep-largest",
                 {group({{"g1a", kNone, kNone, 1}, {"g1b", kNone, kNone, 2}}),
                  group({{"g2a", kNone, kNone, 3}, {"g2b", kNone, kNone, 1}, {"g2c", kNone, kNone, 2}})},
                 {"g1a", "g2c", "g2b"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The rejected texts differ from a rule by an underscore, a blank, capitals or a line break, so
// nothing may be trimmed or case-folded before the comparison.
TEST(SelectionRule, OnlyTheSixExactNamesAreRules) {
    for (const char* name : {"keep-oldest", "keep-newest", "keep-largest", "keep-smallest", "keep-lowest-res",
                             "keep-highest-res"})
        EXPECT_TRUE(parse_selection_rule(name).has_value()) << name;
    for (const char* name : {"", "keep_oldest", " keep-oldest", "Keep-Newest", "keep-highest-res\n"})
        EXPECT_FALSE(parse_selection_rule(name).has_value()) << name;
}

}  // namespace
}  // namespace dupliscope
