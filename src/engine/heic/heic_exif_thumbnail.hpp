#pragma once
// The small JPEG that cameras and phones keep in the Exif item of a HEIF file, found by walking
// just enough of the box structure ("meta", "iinf", "iloc") and the Exif item's TIFF block,
// without decoding any HEVC data.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/heic/read_only_file.hpp"

namespace dupliscope {

inline constexpr uint64_t kMaxMetaBoxSize = 4 * 1024 * 1024;
inline constexpr uint64_t kMaxExifItemSize = 512 * 1024;
inline constexpr uint32_t kMaxHeicThumbnailSize = 0x7FFFF;
// The search for the "meta" box reads this many top-level box headers at most: a HEIF file has a
// handful ("ftyp", "meta", "mdat", sometimes "free").
inline constexpr size_t kMaxTopLevelBoxes = 256;

struct ItemExtent {
    uint64_t offset = 0;  // absolute file offset
    uint64_t length = 0;
    bool operator==(const ItemExtent&) const = default;
};

// Where the Exif item lies, as the file's "iloc" box declares it: each reader checks the extent
// against the file and the length it accepts before reading the item. The "meta" box is read
// whole, so one larger than kMaxMetaBoxSize is refused.
std::expected<ItemExtent, std::string> find_exif_item(ByteSource& source);

// The JPEG thumbnail (starting FF D8) or the text of the first thing that failed.
std::expected<std::vector<uint8_t>, std::string> read_heic_exif_thumbnail(const std::filesystem::path& path);
std::expected<std::vector<uint8_t>, std::string> read_heic_exif_thumbnail(ByteSource& source);

// The first top-level "meta" box, read whole, and where its children begin (after its header and
// its version and flags). Nothing when the file has none among its first kMaxTopLevelBoxes boxes;
// an error when it is larger than kMaxMetaBoxSize or cannot be read.
struct MetaBoxBytes {
    std::vector<uint8_t> bytes;  // header included
    size_t first_child = 0;
};
std::expected<std::optional<MetaBoxBytes>, std::string> read_meta_box(ByteSource& source);

// A box inside a "meta" box: where its header starts in the parent's bytes, and its whole size.
struct ChildBox {
    size_t offset;
    size_t size;
};
// The first box of `type` among the parent's children from `first_child` on. Boxes inside "meta"
// use 32-bit sizes only; a header that does not fit, a size below 8 or a box running past its
// parent ends the search.
std::optional<ChildBox> find_child_box(std::span<const uint8_t> parent, size_t first_child, const char (&type)[5]);

// `meta` is the whole "meta" box, header included; `first_child` is where its children begin.
std::optional<uint32_t> find_exif_item_id(std::span<const uint8_t> meta, size_t first_child);
std::expected<ItemExtent, std::string> find_item_extent(std::span<const uint8_t> meta, size_t first_child,
                                                        uint32_t item_id);

}  // namespace dupliscope
