#include "engine/scanner/jpeg_spans.hpp"

namespace dupliscope {

namespace {
bool pair_at(std::span<const uint8_t> b, size_t i, uint8_t second) {
    return i + 1 < b.size() && b[i] == 0xFF && b[i + 1] == second;
}
}  // namespace

std::vector<size_t> find_jpeg_starts(std::span<const uint8_t> buffer) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 1 < buffer.size(); ++i)
        if (pair_at(buffer, i, 0xD8)) starts.push_back(i);
    return starts;
}

std::optional<ByteSpan> jpeg_span_from(std::span<const uint8_t> buffer, size_t start) {
    for (size_t i = start; i + 1 < buffer.size(); ++i)
        if (pair_at(buffer, i, 0xD9)) return ByteSpan{start, i + 2 - start};
    return std::nullopt;
}

std::vector<JpegCandidate> find_jpeg_candidates(std::span<const uint8_t> buffer) {
    std::vector<JpegCandidate> out;
    const auto starts = find_jpeg_starts(buffer);
    out.reserve(starts.size());
    // Walk the starts forward while one cursor moves to the first end pair at or after each start:
    // the cursor never moves back, so the whole search is linear in the buffer.
    size_t end = 0;
    bool exhausted = false;
    for (size_t s : starts) {
        if (end < s) end = s;
        while (!exhausted && !pair_at(buffer, end, 0xD9)) {
            if (end + 1 >= buffer.size()) {
                exhausted = true;
                break;
            }
            ++end;
        }
        if (exhausted) {
            out.push_back({s, std::nullopt});
        } else {
            out.push_back({s, ByteSpan{s, end + 2 - s}});
        }
    }
    return out;
}

}  // namespace dupliscope
