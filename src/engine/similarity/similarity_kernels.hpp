#pragma once
// The pair loop of the similarity search for one photo against a range of others, built for
// several instruction sets; all give the same pairs, in increasing order of j.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/similarity/similarity_search.hpp"

namespace dupliscope {

using PartnerKernel = void (*)(const SimilarityInput& input, size_t i, size_t j_begin, size_t j_end, uint32_t level,
                               float limit, std::vector<SimilarPair>& out);

// Baseline x86-64 (population count in software).
void partners_generic(const SimilarityInput&, size_t, size_t, size_t, uint32_t, float, std::vector<SimilarPair>&);
// With the POPCNT instruction.
void partners_popcnt(const SimilarityInput&, size_t, size_t, size_t, uint32_t, float, std::vector<SimilarPair>&);
// Eight hashes at a time with AVX-512 VPOPCNTQ.
void partners_avx512(const SimilarityInput&, size_t, size_t, size_t, uint32_t, float, std::vector<SimilarPair>&);

// The kernels this processor can run, baseline first.
std::vector<PartnerKernel> available_partner_kernels();
// The fastest of them.
PartnerKernel best_partner_kernel();

}  // namespace dupliscope
