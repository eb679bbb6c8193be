/*
 * Holds the embedded files compressed and decodes one each time it is asked for. The constructor
 * sorts the entries by key, and lookup depends on that order for its binary search before handing
 * the stream to brotli_decompress. Only views are kept, so the bytes behind keys, streams and
 * hashes must outlive the set.
 */
#include "shell/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace dupliscope {

std::optional<std::string> brotli_decompress(std::string_view stream) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    // Streams through small fixed buffers: nothing is cached, every request decodes afresh.
    constexpr size_t kChunk = 4096;
    std::string out;
    uint8_t buffer[kChunk];
    const auto* next_in = reinterpret_cast<const uint8_t*>(stream.data());
    size_t available_in = stream.size();
    for (;;) {
        // The output window starts over on each round, while next_in and available_in carry on
        // where the decoder stopped.
        uint8_t* next_out = buffer;
        size_t available_out = kChunk;
        const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        // available_out is what the decoder left unused: 2288 left of 4096 means 1808 bytes to
        // append.
        out.append(reinterpret_cast<const char*>(buffer), kChunk - available_out);
        // Bytes after the end of the stream make the whole result invalid.
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return available_in == 0 ? std::optional(out) : std::nullopt;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // The whole input was offered at once, so a request for more input means truncation.
        return std::nullopt;  // corrupt, or the stream ended early
    }
}

PageAssetSet::PageAssetSet(std::span<const AssetEntry> entries, std::span<const PolicyHash> global_hashes)
    : entries_(entries.begin(), entries.end()), global_hashes_(global_hashes.begin(), global_hashes.end()) {
    // Must order keys exactly as the comparison in lookup does, or the search misses entries.
    std::sort(entries_.begin(), entries_.end(),
              [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
}

std::optional<std::string> PageAssetSet::lookup(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    // lower_bound yields the first key not less than the one sought, which may be a different key.
    if (it == entries_.end() || it->key != key) return std::nullopt;
    return brotli_decompress(it->data);
}

std::vector<std::pair<std::string, std::string>> PageAssetSet::entries() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : entries_)
        if (auto plain = brotli_decompress(entry.data))
            out.emplace_back(std::string(entry.key), std::move(*plain));
    return out;
}

std::vector<PolicyHash> PageAssetSet::policy_hashes(std::string_view) const {
    return global_hashes_;
}

}  // namespace dupliscope
