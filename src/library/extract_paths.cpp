/*
 * Hands a library path to the reader that matches its kind and returns that reader's answer as it
 * is.
 */
#include "library/extract_paths.hpp"

#include "library/lightroom_reader.hpp"
#include "library/photos_app_reader.hpp"
#include "library/windows_photos_reader.hpp"

namespace dupliscope {

PathListResult extract_library_paths(LibraryType type, const std::string& path) {
    switch (type) {
        case LibraryType::lightroom_classic:
            return read_lightroom_catalog(path);
        case LibraryType::lightroom_cc:
            return read_lightroom_cc(path);
        case LibraryType::photos_app:
            return read_photos_app_folder(path);
        case LibraryType::windows_photos:
            return read_windows_photos(path);
    }
    // Reached only by a value outside the enum, such as library_type_at(4), which casts without a
    // range check.
    return std::unexpected("Unknown library type");
}

}  // namespace dupliscope
