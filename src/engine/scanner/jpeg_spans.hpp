#pragma once
// Embedded JPEG images inside a byte buffer (RAW files, previews): every FF D8 start, and for a
// start the bytes up to and including the first FF D9 after it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dupliscope {

struct ByteSpan {
    size_t offset = 0;
    size_t length = 0;
    bool operator==(const ByteSpan&) const = default;
};

// Every offset i with buffer[i..i+1] == FF D8, ascending.
std::vector<size_t> find_jpeg_starts(std::span<const uint8_t> buffer);

// The span from `start` to the end of the first FF D9 pair beginning at or after start + 2
// (pairs are examined from `start` on, and the pair at `start` is FF D8), or nothing.
std::optional<ByteSpan> jpeg_span_from(std::span<const uint8_t> buffer, size_t start);

// Every start with its span (or nothing), in ascending order, in one linear pass: crafted input
// with many starts and no end marker cannot make this quadratic.
struct JpegCandidate {
    size_t start;
    std::optional<ByteSpan> span;
};
std::vector<JpegCandidate> find_jpeg_candidates(std::span<const uint8_t> buffer);

}  // namespace dupliscope
