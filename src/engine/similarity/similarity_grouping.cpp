/*
 * Runs one grouping pass from the database and back to it: hashed photos are loaded, turned into
 * index-aligned fingerprints and searched for similar pairs, and the resulting index groups are
 * translated to paths and stored. Each database step ends the run early with its error text when
 * it fails. The caller's sink hears of the phases on the way and may be empty.
 */
#include "engine/similarity/similarity_grouping.hpp"

#include <algorithm>

#include "engine/core/records.hpp"
#include "engine/database/group_queries.hpp"
#include "engine/database/photo_queries.hpp"
#include "engine/similarity/similarity_search.hpp"

namespace dupliscope {

namespace {

void report(const SimilarityProgressSink& progress, const char* phase, uint8_t percentage,
            uint64_t pairs_found) {
    if (progress) progress(SimilarityProgress{phase, percentage, pairs_found});
}

// Needs a total above zero, which holds here because two photos already make one block pair. The
// fraction is cut, not rounded: 1 of 6 gives 16.
uint8_t block_percentage(uint64_t finished, uint64_t total) {
    const double p = static_cast<double>(finished) / static_cast<double>(total) * 100.0;
    return static_cast<uint8_t>(std::clamp(p, 0.0, 255.0));
}

}  // namespace

std::expected<uint64_t, std::string> group_similar_photos(LibraryDb& db, uint32_t level,
                                                          const SimilarityProgressSink& progress) {
    report(progress, "loading", 0, 0);
    auto photos = load_hashed_photos(db);
    if (!photos) return std::unexpected(photos.error());
    if (photos->size() < 2) {
        // Too few to compare: the groups of an earlier run stay as they are.
        report(progress, "complete", 100, 0);
        return 0;
    }
    // The earlier groups go only once loading has worked and there is something to compare; a
    // cancel or error after this point does not bring them back.
    if (auto cleared = clear_similarity_groups(db); !cleared) return std::unexpected(cleared.error());
    report(progress, "computing", 0, 0);

    const SimilarityInput input = prepare_similarity_input(*photos);
    const SimilaritySearch search =
        search_similar_groups(input, level, [&](uint64_t finished, uint64_t total, uint64_t pairs_found) {
            report(progress, "computing", block_percentage(finished, total), pairs_found);
        });
    if (search.cancelled) return std::unexpected("CANCELLED");

    report(progress, "saving", 95, search.pairs_found);
    std::vector<std::vector<std::string>> groups;
    groups.reserve(search.groups.size());
    for (const auto& members : search.groups) {
        auto& paths = groups.emplace_back();
        paths.reserve(members.size());
        // The indices fit because the input was built row for row from this same vector, so it
        // must not be reordered in between.
        for (uint32_t index : members) paths.push_back((*photos)[index].path);
    }
    if (auto saved = replace_similarity_groups(db, groups, level); !saved)
        return std::unexpected(saved.error());
    report(progress, "complete", 100, search.pairs_found);
    return groups.size();
}

}  // namespace dupliscope
