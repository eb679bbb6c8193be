#pragma once
// When a photo was taken, from its Exif date tags.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/scanner/exif_summary.hpp"

namespace dupliscope {

// The text to parse from a tag's value: the leading "YYYY:MM:DD HH:MM:SS" when the value starts
// with one (sub-second digits and other trailers are dropped), otherwise the whole value with '"'
// trimmed from both ends. Nothing for a value that is not ASCII.
std::optional<std::string> date_text_of(const ExifText& value);

// "%Y:%m:%d %H:%M:%S", else "%Y-%m-%d %H:%M:%S", the whole text used and the date and time valid,
// read as UTC. Nothing when neither parses or the moment lies before 1970.
std::optional<uint64_t> parse_date_text(std::string_view text);

// DateTimeOriginal for most files; for RAW files DateTimeOriginal, then DateTimeDigitized, then
// DateTime, the first that parses deciding.
std::optional<uint64_t> read_date_taken(const std::string& path);
std::optional<uint64_t> date_taken_from(const ExifSummary& exif, bool raw);

}  // namespace dupliscope
