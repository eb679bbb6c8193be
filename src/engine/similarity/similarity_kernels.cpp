/*
 * Tests one photo against a range of others and appends the accepted pairs. A kernel takes the
 * smallest bit distance between the four turns of photo i and the plain hash of photo j;
 * candidates within the level then go through one shared check of hash presence, histogram
 * distance and dates. The kernels differ only in how they count bits, so the acceptance rules stay
 * in one place. The processor is asked which kernels it can run, and the last one listed is used.
 */
#include "engine/similarity/similarity_kernels.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace dupliscope {

namespace {

// The rest of the pair test, for pairs within the average-hash level. The histogram distance is
// an integer sum over a float sum: every partial sum is an integer below 2^24, exactly what the
// text distance adds up in single precision.
inline bool passes_rest(const SimilarityInput& in, size_t i, size_t j, uint32_t d, uint32_t level, float limit) {
    // Distance 1 stands when either histogram is missing or both sum to zero. That is above the
    // largest limit histogram_limit gives (0.10), so such a pair is rejected however close its
    // hashes are.
    float h = 1.0f;
    if (in.has_histogram[i] && in.has_histogram[j]) {
        uint32_t diff = 0;
        const uint8_t* a = in.bins[i].data();
        const uint8_t* b = in.bins[j].data();
        for (size_t k = 0; k < 64; ++k) diff += static_cast<uint32_t>(std::abs(int{a[k]} - int{b[k]}));
        const uint32_t total = in.bin_sum[i] + in.bin_sum[j];
        if (total != 0) h = static_cast<float>(diff) / static_cast<float>(total);
    }
    if (h > limit) return false;
    // Dates can only tighten the test, and only when both photos have one. Up to 600 apart, d may
    // be at most 13, which matters only for levels above 13; more than 86400 apart, d may be at
    // most half the level, rounded down. At level 9 and 90000 apart, d = 4 passes and d = 5 fails.
    if (in.has_date[i] && in.has_date[j]) {
        const int64_t t = std::abs(in.date[i] - in.date[j]);
        if (t <= 600 && d > 13) return false;
        if (t > 86'400 && d > level / 2) return false;
    }
    return true;
}

// Photos without a hash still hold a number in the hash array and go through the distance loop, so
// j must be filtered here. Photo i is checked once by find_similar_partners, not by the kernels.
inline void consider(const SimilarityInput& in, size_t i, size_t j, uint32_t d, uint32_t level, float limit,
                     std::vector<SimilarPair>& out) {
    if (in.has_hash[j] && passes_rest(in, i, j, d, level, limit))
        out.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j)});
}

// popcount(a ^ R^k(b)) = popcount(R^-k(a) ^ b), since a quarter turn only moves bits: the four
// turns of photo i against photo j's plain hash give the same minimum as the text distance.
template <class Popcount>
inline void scalar_partners(const SimilarityInput& in, size_t i, size_t j_begin, size_t j_end, uint32_t level,
                            float limit, std::vector<SimilarPair>& out, Popcount popcount) {
    const auto& t = in.turns[i];
    const uint64_t* hashes = in.hash.data();
    for (size_t j = j_begin; j < j_end; ++j) {
        const uint64_t x = hashes[j];
        const uint32_t d = std::min(std::min(popcount(t[0] ^ x), popcount(t[1] ^ x)),
                                    std::min(popcount(t[2] ^ x), popcount(t[3] ^ x)));
        // The cheap bit distance comes first, so the 64-bin sum runs only for pairs within the
        // level.
        if (d <= level) consider(in, i, j, d, level, limit, out);
    }
}

}  // namespace

void partners_generic(const SimilarityInput& in, size_t i, size_t j_begin, size_t j_end, uint32_t level, float limit,
                      std::vector<SimilarPair>& out) {
    scalar_partners(in, i, j_begin, j_end, level, limit, out,
                    [](uint64_t v) { return static_cast<uint32_t>(std::popcount(v)); });
}

// Call only on a processor that reports POPCNT; on another the instruction faults.
__attribute__((target("popcnt"))) void partners_popcnt(const SimilarityInput& in, size_t i, size_t j_begin,
                                                        size_t j_end, uint32_t level, float limit,
                                                        std::vector<SimilarPair>& out) {
    scalar_partners(in, i, j_begin, j_end, level, limit, out,
                    [](uint64_t v) { return static_cast<uint32_t>(__builtin_popcountll(v)); });
}

// GCC 12's AVX-512 headers start some intrinsics from a deliberately undefined register, which
// its own flow analysis then reports.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Needs all three listed features at run time. POPCNT is among them because the leftover hashes go
// to partners_popcnt.
__attribute__((target("avx512f,avx512vpopcntdq,popcnt"))) void partners_avx512(const SimilarityInput& in, size_t i,
                                                                                size_t j_begin, size_t j_end,
                                                                                uint32_t level, float limit,
                                                                                std::vector<SimilarPair>& out) {
    const auto& t = in.turns[i];
    const __m512i t0 = _mm512_set1_epi64(static_cast<long long>(t[0]));
    const __m512i t1 = _mm512_set1_epi64(static_cast<long long>(t[1]));
    const __m512i t2 = _mm512_set1_epi64(static_cast<long long>(t[2]));
    const __m512i t3 = _mm512_set1_epi64(static_cast<long long>(t[3]));
    const __m512i lv = _mm512_set1_epi64(level);
    const uint64_t* hashes = in.hash.data();
    size_t j = j_begin;
    // Whole groups of eight only, so no load reads past j_end. For j from 1 to 1000 this makes 124
    // rounds (992 hashes) and leaves 993 to 999 for the scalar tail.
    for (; j + 8 <= j_end; j += 8) {
        // The load must be an unaligned one, since j_begin is often i + 1.
        const __m512i x = _mm512_loadu_si512(hashes + j);
        const __m512i d = _mm512_min_epu64(
            _mm512_min_epu64(_mm512_popcnt_epi64(_mm512_xor_si512(t0, x)), _mm512_popcnt_epi64(_mm512_xor_si512(t1, x))),
            _mm512_min_epu64(_mm512_popcnt_epi64(_mm512_xor_si512(t2, x)), _mm512_popcnt_epi64(_mm512_xor_si512(t3, x))));
        __mmask8 near = _mm512_cmple_epu64_mask(d, lv);
        if (near == 0) continue;
        alignas(64) uint64_t ds[8];
        _mm512_store_si512(ds, d);
        // Takes the lowest set bit first and then clears it, which keeps the pairs in increasing
        // j. A mask of 00010100 yields k = 2, then k = 4.
        while (near != 0) {
            const unsigned k = static_cast<unsigned>(__builtin_ctz(near));
            near = static_cast<__mmask8>(near & (near - 1));
            consider(in, i, j + k, static_cast<uint32_t>(ds[k]), level, limit, out);
        }
    }
    if (j < j_end) partners_popcnt(in, i, j, j_end, level, limit, out);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The order matters: best_partner_kernel takes the last entry, so a faster kernel belongs after
// the slower ones, and only behind a check of every feature it uses.
std::vector<PartnerKernel> available_partner_kernels() {
    __builtin_cpu_init();
    std::vector<PartnerKernel> out = {partners_generic};
    if (__builtin_cpu_supports("popcnt")) out.push_back(partners_popcnt);
    if (__builtin_cpu_supports("popcnt") && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512vpopcntdq"))
        out.push_back(partners_avx512);
    return out;
}

// The static local makes the processor check run once, and its initialization is thread-safe,
// which the parallel rows rely on.
PartnerKernel best_partner_kernel() {
    static const PartnerKernel best = available_partner_kernels().back();
    return best;
}

}  // namespace dupliscope
