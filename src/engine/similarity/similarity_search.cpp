/*
 * Finds groups of similar photos by comparing all pairs in blocks and joining the accepted ones.
 * Fingerprints are first parsed into parallel arrays that share one index per photo. For each pair
 * of blocks, parallel tasks fill separate pair lists, which a single thread then merges into the
 * union-find. Groups are read out only after the last block, and a cancelled run returns none.
 */
#include "engine/similarity/similarity_search.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "engine/core/parallel.hpp"
#include "engine/core/scan_cancel.hpp"
#include "engine/similarity/similarity_kernels.hpp"

namespace dupliscope {

// Level 0 and levels above 12 fall through to the widest limit, 0.10.
float histogram_limit(uint32_t level) {
    if (level >= 1 && level <= 3) return 0.01f;
    if (level >= 4 && level <= 6) return 0.03f;
    if (level >= 7 && level <= 9) return 0.05f;
    if (level >= 10 && level <= 12) return 0.08f;
    return 0.10f;
}

// The resized arrays start at zero, so a photo without a usable histogram or date keeps its flag
// at 0 and its slot is not consulted.
SimilarityInput prepare_similarity_input(const std::vector<HashedPhoto>& photos) {
    SimilarityInput in;
    const size_t n = photos.size();
    in.hash.resize(n);
    in.turns.resize(n);
    in.has_hash.resize(n);
    in.bins.resize(n);
    in.bin_sum.resize(n);
    in.has_histogram.resize(n);
    in.date.resize(n);
    in.has_date.resize(n);
    for (size_t k = 0; k < n; ++k) {
        const HashedPhoto& p = photos[k];
        in.has_hash[k] = !p.ahash_hex.empty();
        uint64_t h = parse_ahash(p.ahash_hex);
        in.hash[k] = h;
        // Each turn is stored before rotating, so turns[k][0] is the plain hash and the rest are
        // one, two and three quarter turns; the fourth rotation is discarded.
        for (auto& turn : in.turns[k]) {
            turn = h;
            h = rotate_ahash_90(h);
        }
        if (auto bins = parse_histogram(p.histogram)) {
            in.bins[k] = *bins;
            in.has_histogram[k] = 1;
            uint32_t sum = 0;
            for (uint8_t b : *bins) sum += b;
            in.bin_sum[k] = sum;
        }
        if (p.metadata.date_taken) {
            in.has_date[k] = 1;
            in.date[k] = static_cast<int64_t>(*p.metadata.date_taken);
        }
    }
    return in;
}

// Cancellation is checked once per row, so the remaining rows of a block finish quickly but add no
// pairs. The pair list is then incomplete, which is why the search checks again before building
// groups.
void find_similar_partners(const SimilarityInput& input, size_t i, size_t j_begin, size_t j_end, uint32_t level,
                           float limit, std::vector<SimilarPair>& out) {
    if (is_scan_cancelled() || !input.has_hash[i]) return;
    best_partner_kernel()(input, i, j_begin, j_end, level, limit, out);
}

IndexUnionFind::IndexUnionFind(size_t n) : parent_(n), rank_(n, 0), joined_(n, 0) {
    for (size_t k = 0; k < n; ++k) parent_[k] = static_cast<uint32_t>(k);
}

// The first pass finds the root, the second points every node on the way straight at it. With
// parents 4 to 2 to 1, find(4) leaves both 4 and 2 under 1. As it writes, it must not run on
// several threads at once.
uint32_t IndexUnionFind::find(uint32_t x) {
    uint32_t root = x;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[x] != root) x = std::exchange(parent_[x], root);
    return root;
}

void IndexUnionFind::unite(uint32_t a, uint32_t b) {
    joined_[a] = joined_[b] = 1;
    const uint32_t ra = find(a), rb = find(b);
    if (ra == rb) return;
    if (rank_[ra] < rank_[rb]) {
        parent_[ra] = rb;
    } else if (rank_[ra] > rank_[rb]) {
        parent_[rb] = ra;
    } else {
        // Only a tie makes the tree deeper, so only here does the rank grow.
        parent_[rb] = ra;
        ++rank_[ra];
    }
}

// Walking the indices upwards gives both orders without sorting: a set gets its slot when its
// smallest member is met. After unite(2, 3) and unite(5, 0) the result is {0, 5}, {2, 3}.
std::vector<std::vector<uint32_t>> IndexUnionFind::groups() {
    std::vector<int64_t> slot(parent_.size(), -1);
    std::vector<std::vector<uint32_t>> out;
    for (uint32_t k = 0; k < parent_.size(); ++k) {
        if (!joined_[k]) continue;
        const uint32_t root = find(k);
        if (slot[root] < 0) {
            slot[root] = static_cast<int64_t>(out.size());
            out.emplace_back();
        }
        out[static_cast<size_t>(slot[root])].push_back(k);
    }
    std::erase_if(out, [](const auto& g) { return g.size() < 2; });
    return out;
}

SimilaritySearch search_similar_groups(const SimilarityInput& input, uint32_t level, const BlockProgress& progress) {
    SimilaritySearch result;
    const size_t n = input.size();
    const float limit = histogram_limit(level);
    const size_t blocks = (n + kSimilarityBlock - 1) / kSimilarityBlock;
    // Block pairs with bj >= bi, a block with itself included: 2500 photos make 3 blocks and 6
    // block pairs.
    const uint64_t all_pairs = uint64_t{blocks} * (blocks + 1) / 2;
    IndexUnionFind sets(n);
    uint64_t finished = 0;
    // Rows are split into tasks of this many; each task's pairs stay in row order.
    constexpr size_t kRowsPerTask = 25;
    // One list per task, 1000 / 25 = 40 at most, so tasks write without a lock.
    std::vector<std::vector<SimilarPair>> task_pairs((kSimilarityBlock + kRowsPerTask - 1) / kRowsPerTask);

    for (size_t bi = 0; bi < blocks; ++bi) {
        if (is_scan_cancelled()) {
            result.cancelled = true;
            return result;
        }
        const size_t i_begin = bi * kSimilarityBlock, i_end = std::min(n, i_begin + kSimilarityBlock);
        for (size_t bj = bi; bj < blocks; ++bj) {
            const size_t j_begin = bj * kSimilarityBlock, j_end = std::min(n, j_begin + kSimilarityBlock);
            // Kernels append, and a short last block uses fewer lists, so leftovers from the
            // previous block pair would be merged again.
            for (auto& v : task_pairs) v.clear();
            const size_t rows = i_end - i_begin;
            const size_t tasks = (rows + kRowsPerTask - 1) / kRowsPerTask;
            // Within a block's own pair, each row starts at i + 1, so no photo meets itself and no
            // pair is seen twice.
            parallel_chunks(tasks, 1, [&](size_t t_begin, size_t t_end) {
                for (size_t t = t_begin; t < t_end; ++t) {
                    auto& out = task_pairs[t];
                    for (size_t i = i_begin + t * kRowsPerTask; i < std::min(i_end, i_begin + (t + 1) * kRowsPerTask); ++i)
                        find_similar_partners(input, i, bi == bj ? i + 1 : j_begin, j_end, level, limit, out);
                }
            });
            // Merging in task order keeps the unions independent of thread timing.
            for (const auto& pairs : task_pairs)
                for (const SimilarPair& p : pairs) {
                    sets.unite(p.i, p.j);
                    ++result.pairs_found;
                }
            ++finished;
            if (progress && (finished % 10 == 0 || finished == all_pairs)) progress(finished, all_pairs, result.pairs_found);
        }
    }
    // A cancel during the last first block still voids the run.
    if (is_scan_cancelled()) {
        result.cancelled = true;
        return result;
    }
    result.groups = sets.groups();
    return result;
}

}  // namespace dupliscope
