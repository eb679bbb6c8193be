#pragma once
// Thumbnails travel to the page as JSON arrays of byte numbers. A thumbnail has tens of thousands
// of bytes, so the text is written directly rather than through one JSON node per byte.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dupliscope {

// Appends "[b0,b1,...]" in decimal.
void append_byte_array(std::vector<uint8_t>& out, std::span<const uint8_t> bytes);

// {"path":[...],...} with the entries in the given order.
using ByteArrayEntry = std::pair<std::string_view, std::span<const uint8_t>>;
std::vector<uint8_t> byte_array_object(std::span<const ByteArrayEntry> entries);

}  // namespace dupliscope
