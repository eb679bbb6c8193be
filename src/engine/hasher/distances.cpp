#include "engine/hasher/distances.hpp"

#include <algorithm>
#include <bit>

namespace dupliscope {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An unsigned hexadecimal number with an optional leading '+'; nothing when it does not parse
// or exceeds `max`.
std::optional<uint64_t> parse_hex(std::string_view text, uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        const int d = hex_value(c);
        if (d < 0) return std::nullopt;
        if (value > (max >> 4)) return std::nullopt;
        value = value << 4 | static_cast<uint64_t>(d);
        if (value > max) return std::nullopt;
    }
    return value;
}

}  // namespace

namespace {

// Bit by bit, as the turn is defined: row r, column c (bit 63 - (8r + c)) goes to row c,
// column 7 - r.
uint64_t rotate_bits(uint64_t hash) {
    uint64_t out = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            if ((hash >> (63 - (8 * r + c))) & 1) out |= uint64_t{1} << (63 - (8 * c + (7 - r)));
    return out;
}

// The turn of each row on its own, for every value of the row: a turn is then 8 look-ups.
struct RowTurns {
    uint64_t table[8][256];
    RowTurns() {
        for (int r = 0; r < 8; ++r)
            for (int v = 0; v < 256; ++v) table[r][v] = rotate_bits(uint64_t(v) << (56 - 8 * r));
    }
};

const RowTurns kRowTurns;

}  // namespace

uint64_t rotate_ahash_90(uint64_t hash) {
    uint64_t out = 0;
    for (int r = 0; r < 8; ++r) out |= kRowTurns.table[r][(hash >> (56 - 8 * r)) & 0xFF];
    return out;
}

uint64_t parse_ahash(std::string_view text) { return parse_hex(text, UINT64_MAX).value_or(0); }

uint32_t ahash_distance(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return kNoAhashDistance;
    const uint64_t x = parse_ahash(a);
    uint64_t y = parse_ahash(b);
    int best = 64;
    for (int turn = 0; turn < 4; ++turn) {
        best = std::min(best, std::popcount(x ^ y));
        y = rotate_ahash_90(y);
    }
    return static_cast<uint32_t>(best);
}

std::optional<HistogramBins> parse_histogram(std::string_view text) {
    if (text.size() != 128) return std::nullopt;
    HistogramBins bins{};
    for (size_t i = 0; i < 64; ++i) bins[i] = static_cast<uint8_t>(parse_hex(text.substr(2 * i, 2), 255).value_or(0));
    return bins;
}

float histogram_distance(std::string_view a, std::string_view b) {
    const auto ha = parse_histogram(a);
    const auto hb = parse_histogram(b);
    if (!ha || !hb) return 1.0f;
    float diff = 0.0f, total = 0.0f;
    for (size_t i = 0; i < 64; ++i) {
        diff += std::abs(static_cast<float>((*ha)[i]) - static_cast<float>((*hb)[i]));
        total += static_cast<float>((*ha)[i]) + static_cast<float>((*hb)[i]);
    }
    if (total == 0.0f) return 1.0f;
    return diff / total;
}

}  // namespace dupliscope
