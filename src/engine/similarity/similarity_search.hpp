#pragma once
// The similarity search on fingerprints held in memory: every pair of photos is compared, block
// by block, and accepted pairs are joined transitively. The stored hash texts are parsed once
// up front (the average hash with its three quarter turns, the histogram as 64 bytes with its
// sum), so the pair loop works on plain integers and indices, never on text or paths; the
// answers are those of the text distances.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/hasher/distances.hpp"

namespace dupliscope {

inline constexpr size_t kSimilarityBlock = 1000;

// The histogram limit of a threshold level.
float histogram_limit(uint32_t level);

// The fingerprints of the input rows, parsed, index for index.
struct SimilarityInput {
    std::vector<uint64_t> hash;                  // the average hash, contiguous for the pair loop
    std::vector<std::array<uint64_t, 4>> turns;  // the average hash and its quarter turns
    std::vector<uint8_t> has_hash;               // the average-hash text is not empty
    std::vector<HistogramBins> bins;
    std::vector<uint32_t> bin_sum;
    std::vector<uint8_t> has_histogram;          // the histogram text is exactly 128 bytes
    std::vector<int64_t> date;
    std::vector<uint8_t> has_date;

    size_t size() const { return has_hash.size(); }
};

SimilarityInput prepare_similarity_input(const std::vector<HashedPhoto>& photos);

struct SimilarPair {
    uint32_t i;
    uint32_t j;
    bool operator==(const SimilarPair&) const = default;
};

// The accepted partners of photo i among [j_begin, j_end): from i + 1 when the block is i's own
// (the caller passes j_begin = i + 1 then), in increasing order, appended to `out`. Nothing once
// the scan is cancelled.
void find_similar_partners(const SimilarityInput& input, size_t i, size_t j_begin, size_t j_end, uint32_t level,
                           float limit, std::vector<SimilarPair>& out);

// Union-find over photo indices, union by rank (the first argument's root wins ties).
class IndexUnionFind {
public:
    explicit IndexUnionFind(size_t n);
    uint32_t find(uint32_t x);
    void unite(uint32_t a, uint32_t b);
    // Every set of two or more members that took part in a union: members ascending, sets by
    // their smallest member.
    std::vector<std::vector<uint32_t>> groups();

private:
    std::vector<uint32_t> parent_;
    std::vector<uint32_t> rank_;
    std::vector<uint8_t> joined_;
};

struct SimilaritySearch {
    std::vector<std::vector<uint32_t>> groups;
    uint64_t pairs_found = 0;
    bool cancelled = false;
};

// Called after each finished block pair with (finished, all block pairs, pairs found so far).
using BlockProgress = std::function<void(uint64_t finished, uint64_t total, uint64_t pairs_found)>;

// Compares every pair in blocks of 1000 (block pairs b_i <= b_j, the rows of b_i in parallel,
// pairs merged in order of i, then j). A cancel seen at the start of a first block, or at the
// end, gives cancelled = true and no groups.
SimilaritySearch search_similar_groups(const SimilarityInput& input, uint32_t level, const BlockProgress& progress);

}  // namespace dupliscope
