/*
 * Decides which photos of each duplicate group get marked. The rule text is looked up once, each
 * group is copied and sorted so that the photo to keep stands first, and the paths of the rest are
 * collected. The sort keys are date, file size or pixel count, and keeping the most or the least
 * of a key is a matter of sort direction.
 */
#include "engine/review/selection_rules.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace dupliscope {

namespace {

constexpr std::pair<std::string_view, SelectionRule> kRuleNames[] = {
    {"keep-oldest", SelectionRule::keep_oldest},
    {"keep-newest", SelectionRule::keep_newest},
    {"keep-largest", SelectionRule::keep_largest},
    {"keep-smallest", SelectionRule::keep_smallest},
    {"keep-lowest-res", SelectionRule::keep_lowest_res},
    {"keep-highest-res", SelectionRule::keep_highest_res},
};

// A photo's date: when it was taken, else when the file was created.
std::optional<uint64_t> photo_date(const ImageMetadata& p) {
    return p.date_taken ? p.date_taken : p.date_created;
}

uint64_t pixel_count(const ImageMetadata& p) {
    // Both sides are widened before multiplying, so the product is formed in 64 bits: 100000 by
    // 50000 gives 5000000000, which 32 bits cannot hold.
    return uint64_t{p.width} * uint64_t{p.height};
}

template <class Key>
void sort_ascending(std::vector<ImageMetadata>& photos, Key key) {
    std::stable_sort(photos.begin(), photos.end(),
                     [&](const ImageMetadata& a, const ImageMetadata& b) { return key(a) < key(b); });
}

template <class Key>
void sort_descending(std::vector<ImageMetadata>& photos, Key key) {
    // Compares with > instead of reversing an ascending sort, because reversing would also turn
    // round photos with equal keys and keep the last one given.
    std::stable_sort(photos.begin(), photos.end(),
                     [&](const ImageMetadata& a, const ImageMetadata& b) { return key(a) > key(b); });
}

}  // namespace

std::optional<SelectionRule> parse_selection_rule(std::string_view text) {
    for (const auto& [name, rule] : kRuleNames)
        if (name == text) return rule;
    return std::nullopt;
}

void sort_group_by_rule(std::vector<ImageMetadata>& photos, SelectionRule rule) {
    switch (rule) {
        case SelectionRule::keep_oldest:
            // Undated photos sort after every dated one.
            sort_ascending(photos, [](const ImageMetadata& p) {
                return photo_date(p).value_or(std::numeric_limits<uint64_t>::max());
            });
            break;
        case SelectionRule::keep_newest:
            // A missing date counts as 0, which puts undated photos behind those with a later
            // date, so one is kept only when no photo in the group has a date above 0.
            sort_descending(photos, [](const ImageMetadata& p) { return photo_date(p).value_or(0); });
            break;
        case SelectionRule::keep_largest:
            sort_descending(photos, [](const ImageMetadata& p) { return p.size; });
            break;
        case SelectionRule::keep_smallest:
            sort_ascending(photos, [](const ImageMetadata& p) { return p.size; });
            break;
        case SelectionRule::keep_lowest_res:
            sort_ascending(photos, pixel_count);
            break;
        case SelectionRule::keep_highest_res:
            sort_descending(photos, pixel_count);
            break;
    }
}

std::vector<std::string> paths_to_mark(const std::vector<DuplicateGroup>& groups,
                                       std::string_view rule_text) {
    const auto rule = parse_selection_rule(rule_text);
    std::vector<std::string> paths;
    for (const auto& group : groups) {
        if (group.photos.size() < 2) continue;
        // Sorting works on a copy: the caller's groups stay in their order, and the paths can be
        // moved out below.
        auto ordered = group.photos;
        if (rule) sort_group_by_rule(ordered, *rule);
        // Index 0 is the kept photo. With keep-largest, sizes 5, 9, 9 are ordered 9, 9, 5: the
        // first 9 given is kept, the other 9 and the 5 are marked.
        for (size_t i = 1; i < ordered.size(); ++i) paths.push_back(std::move(ordered[i].path));
    }
    return paths;
}

}  // namespace dupliscope
