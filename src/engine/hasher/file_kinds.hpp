#pragma once
#include <filesystem>

namespace dupliscope {

// True when the file name's extension (after its last dot; a name whose only dot leads has none)
// is heic, heif, heics or heifs, ASCII case ignored. An extension that is not UTF-8 text is not.
bool is_heic_file(const std::filesystem::path& path);

// True when the extension, lower-cased in ASCII, is exactly three characters and one of the RAW
// extensions: raw, cr2, cr3, nef, arw, dng, orf, rw2, pef, srw, raf, nrw, rwl.
bool is_raw_camera_file(const std::filesystem::path& path);

}  // namespace dupliscope
