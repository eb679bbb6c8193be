#pragma once
// Marking by rule: in each group one photo is kept and every other one is marked.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/records.hpp"

namespace dupliscope {

enum class SelectionRule {
    keep_oldest,
    keep_newest,
    keep_largest,
    keep_smallest,
    keep_lowest_res,
    keep_highest_res
};

// The rule named exactly by `text` ("keep-oldest", ...); nothing for any other text, including
// other letter case or surrounding blanks.
std::optional<SelectionRule> parse_selection_rule(std::string_view text);

// Orders a group so that the photo to keep comes first. Stable: among equal keys the photo given
// first stays first.
void sort_group_by_rule(std::vector<ImageMetadata>& photos, SelectionRule rule);

// The paths to mark, group after group: every photo but the kept one of each group of two or more
// photos. An unknown rule keeps each group's first photo as given.
std::vector<std::string> paths_to_mark(const std::vector<DuplicateGroup>& groups, std::string_view rule);

}  // namespace dupliscope
