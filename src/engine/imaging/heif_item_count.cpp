#include "engine/imaging/heif_item_count.hpp"

namespace dupliscope::imaging {

std::expected<uint32_t, std::string> heif_item_count(const MetaBoxBytes& meta) {
    const std::span<const uint8_t> all(meta.bytes);
    const auto iloc_box = find_child_box(all, meta.first_child, "iloc");
    if (!iloc_box) return 0u;
    // Header, version and flags, the field sizes, then the count: 16 bits, 32 from version 2 on.
    const auto iloc = all.subspan(iloc_box->offset, iloc_box->size);
    const bool wide = iloc.size() > 8 && iloc[8] >= 2;
    if (iloc.size() < (wide ? 18u : 16u)) return std::unexpected(std::string("truncated item locations"));
    uint32_t count = 0;
    for (size_t at = 14; at < (wide ? 18u : 16u); ++at) count = count << 8 | iloc[at];
    return count;
}

}  // namespace dupliscope::imaging
