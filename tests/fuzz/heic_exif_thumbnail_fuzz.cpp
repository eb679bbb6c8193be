// Feeds arbitrary bytes to the HEIF Exif-thumbnail reader: as a whole file, as the bytes of a
// "meta" box for the item searches, and as a TIFF block for the thumbnail tags' directory walk.
// Nothing may read outside its buffer, hang or crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/heic/exif_thumbnail_tags.hpp"
#include "engine/heic/heic_exif_thumbnail.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace dupliscope;
    const std::span<const uint8_t> bytes(data, size);

    MemorySource source(bytes);
    if (auto thumbnail = read_heic_exif_thumbnail(source)) {
        if (thumbnail->size() < 2 || (*thumbnail)[0] != 0xFF || (*thumbnail)[1] != 0xD8) __builtin_trap();
    }

    (void)read_tiff_thumbnail_tags(bytes);

    for (size_t first_child : {size_t{12}, size_t{20}}) {
        if (size < first_child) continue;
        if (auto id = find_exif_item_id(bytes, first_child)) (void)find_item_extent(bytes, first_child, *id);
        (void)find_item_extent(bytes, first_child, 1);
    }
    return 0;
}
