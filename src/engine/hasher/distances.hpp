#pragma once
// How far apart two stored fingerprints are. Malformed stored texts never fail: an unparsable
// average hash reads as 0, an unparsable histogram pair as 0, a histogram of the wrong length
// is as far as can be (1.0).
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dupliscope {

inline constexpr uint32_t kNoAhashDistance = 256;

// The 8x8 grid turned a quarter turn clockwise: the bit of row r, column c (bit 63 - (8r + c))
// moves to row c, column 7 - r.
uint64_t rotate_ahash_90(uint64_t hash);

// An unsigned 64-bit hexadecimal text (optional leading '+', either case, leading zeros
// allowed); anything else, a lone sign, or a value over 64 bits reads as 0.
uint64_t parse_ahash(std::string_view text);

// Bits that differ, the best of the four quarter turns of b; 256 when either text is empty.
uint32_t ahash_distance(std::string_view a, std::string_view b);

using HistogramBins = std::array<uint8_t, 64>;

// The 64 bins of a 128-character text (pairs that do not parse read 0); nothing for any other
// length.
std::optional<HistogramBins> parse_histogram(std::string_view text);

// sum |a_i - b_i| / (sum a_i + sum b_i) in single precision; 1.0 unless both texts are exactly
// 128 bytes, and 1.0 when the denominator is 0.
float histogram_distance(std::string_view a, std::string_view b);

}  // namespace dupliscope
