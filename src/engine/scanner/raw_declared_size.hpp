#pragma once
// The largest picture a TIFF-structured RAW file declares in its head: what its embedded previews
// may claim, since no decoder of ours reads its own picture. Only the directories' size entries
// are read (IFD0 and its chain, their sub-IFDs, the Exif sub-IFD), never any image data.
#include <cstdint>
#include <span>

namespace dupliscope {

// The largest width x height among the directories the head holds (ImageWidth and ImageLength,
// the Exif pixel dimensions, a Panasonic file's sensor size); 0 when the head is not laid out as
// a TIFF file (TIFF, ORF and RW2 headers) or declares no size.
uint64_t largest_declared_raw_picture(std::span<const uint8_t> head);

}  // namespace dupliscope
