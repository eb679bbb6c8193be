#pragma once
// The picture size that the HEVC streams of a HEIF file are coded at, read from the sequence
// parameter sets in the file's decoder configurations ('hvcC'). The decoder allocates its
// pictures at that size whatever the container's 'ispe' box declares, so this is what a decode
// must be charged for.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "engine/heic/heic_exif_thumbnail.hpp"
#include "engine/imaging/image.hpp"
#include "platform/os_file.hpp"

namespace dupliscope::imaging {

// The coded width and height of one SPS NAL unit (its two-byte header included).
std::optional<ImageSize> hevc_sps_picture_size(std::span<const uint8_t> nal);

// The largest coded picture (by area) among every SPS of every 'hvcC' in the file's item
// properties; nullopt when the file has none. An SPS that cannot be read is an error, as it is
// for the decoder.
std::expected<std::optional<ImageSize>, std::string> largest_hevc_picture_size(const RegularFile& file);
// The same from a 'meta' box already read.
std::expected<std::optional<ImageSize>, std::string> largest_hevc_picture_size(const MetaBoxBytes& meta);

}  // namespace dupliscope::imaging
