// The JPEG span search over arbitrary bytes: every start is an FF D8 pair, every span ends with
// FF D9 inside the buffer, and the linear candidate search agrees with the span rule.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/scanner/jpeg_spans.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace dupliscope;
    const std::span<const uint8_t> bytes(data, size);

    const auto starts = find_jpeg_starts(bytes);
    const auto candidates = find_jpeg_candidates(bytes);
    if (candidates.size() != starts.size()) __builtin_trap();

    // The span rule is linear per start; checking a bounded number keeps each input fast.
    constexpr size_t kChecked = 64;
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t start = starts[i];
        if (start + 1 >= size || data[start] != 0xFF || data[start + 1] != 0xD8) __builtin_trap();
        if (candidates[i].start != start) __builtin_trap();
        if (const auto& span = candidates[i].span) {
            const size_t end = span->offset + span->length;
            if (span->offset != start || span->length < 4 || end > size) __builtin_trap();
            if (data[end - 2] != 0xFF || data[end - 1] != 0xD9) __builtin_trap();
        }
        if (i < kChecked && jpeg_span_from(bytes, start) != candidates[i].span) __builtin_trap();
    }
    return 0;
}
