#pragma once
// The few Exif tags a scan needs (dates and pixel size), read from the primary image: IFD0 and its
// Exif sub-IFD.
#include <cstdint>
#include <optional>
#include <string>

namespace dupliscope {

struct ExifText {
    bool is_ascii = false;  // a date is only ever read from an ASCII field
    std::string text;       // the value as text, trailing NULs dropped
};

struct ExifSummary {
    std::optional<ExifText> date_time_original;   // 0x9003, Exif sub-IFD
    std::optional<ExifText> date_time_digitized;  // 0x9004, Exif sub-IFD
    std::optional<ExifText> date_time;            // 0x0132, IFD0
    // First value of a BYTE, SHORT or LONG field; absent when the tag is missing or of another type.
    std::optional<uint32_t> image_width;          // 0x0100, IFD0
    std::optional<uint32_t> image_length;         // 0x0101, IFD0
    std::optional<uint32_t> pixel_x_dimension;    // 0xA002, Exif sub-IFD
    std::optional<uint32_t> pixel_y_dimension;    // 0xA003, Exif sub-IFD
};

// Nothing when the file cannot be opened, its container is not JPEG, TIFF, PNG, WebP or HEIF, or
// it holds no Exif data. Safe to call from many threads at once.
std::optional<ExifSummary> read_exif_summary(const std::string& path);

}  // namespace dupliscope
