/*
 * Validates UTF-8 by stepping through the text one sequence at a time. Both public functions rely
 * on valid_sequence_length: utf8_error stops at the first bad sequence and describes it, while
 * utf8_lossy replaces it and carries on.
 */
#include "engine/core/utf8.hpp"

#include <cstdint>

namespace dupliscope {

namespace {

// Length of the valid sequence starting at `i`, or 0 when it is not valid (RFC 3629: no overlongs,
// no surrogates, nothing above U+10FFFF). `bad_len` receives how many bytes form the bad prefix.
size_t valid_sequence_length(std::string_view s, size_t i, size_t& bad_len) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b0 = byte(i);
    size_t need;
    // This range applies to the second byte only, where overlongs, surrogates and values above
    // U+10FFFF show themselves. For ED A0 80, which would be U+D800, `hi` is 0x9F, so A0 is
    // refused and bad_len is 1.
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        bad_len = 1;
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        // The text ends inside a sequence whose bytes were good so far: E2 82 at the end gives
        // bad_len 2.
        if (i + k >= s.size()) {
            bad_len = k;
            return 0;
        }
        const uint8_t b = byte(i + k);
        const uint8_t min = (k == 1) ? lo : 0x80;
        const uint8_t max = (k == 1) ? hi : 0xBF;
        if (b < min || b > max) {
            bad_len = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        size_t bad_len = 0;
        const size_t len = valid_sequence_length(text, i, bad_len);
        if (len == 0) {
            // Only a cut-off sequence can reach the end of the text with more than one byte. A
            // lone lead byte at the end has bad_len 1 and is reported as invalid instead.
            if (i + bad_len >= text.size() && bad_len > 1)
                return "incomplete utf-8 byte sequence from index " + std::to_string(i);
            return "invalid utf-8 sequence of " + std::to_string(bad_len) + " bytes from index " +
                   std::to_string(i);
        }
        i += len;
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t bad_len = 0;
        if (const size_t len = valid_sequence_length(text, i, bad_len)) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            // bad_len is at least 1, so the loop always advances. The byte that broke the sequence
            // is not skipped but tried as a new start: E2 82 41 becomes one U+FFFD followed by
            // "A".
            i += bad_len;
        }
    }
    return out;
}

}  // namespace dupliscope
