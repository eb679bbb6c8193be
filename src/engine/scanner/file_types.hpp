#pragma once
// Which files a scan treats as photos, judged by the file name alone.
#include <optional>
#include <string_view>

namespace dupliscope {

// The final component of a path, trailing '/' ignored; nothing for "/", "" or a path ending in "..".
std::optional<std::string_view> file_name_of(std::string_view path);

// The text after the last '.' of a file name. A name whose only '.' is its first character (".jpg")
// has none, like a name without any '.'.
std::optional<std::string_view> file_extension(std::string_view name);

// One of the 23 photo extensions (jpg, jpeg, png, gif, bmp, tif, tiff, webp, heic, heif and the RAW
// ones), compared without regard to case. An extension that is not valid UTF-8 is never one.
bool is_supported_extension(std::string_view extension);

// True when the final component of `path` has one of the 13 RAW extensions.
bool is_raw_extension(std::string_view path);

// The image formats whose headers are read by extension; RAW and HEIF files have no header reader.
enum class HeaderFormat { none, jpeg, png, gif, bmp, tiff, webp };
HeaderFormat header_format_for(std::string_view path);

}  // namespace dupliscope
