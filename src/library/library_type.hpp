#pragma once
// The kinds of other applications' photo libraries, and the names they travel under in JSON.
#include <array>
#include <cstddef>
#include <string_view>

namespace dupliscope {

enum class LibraryType { lightroom_classic, lightroom_cc, photos_app, windows_photos };

// Indexed by the enum's value; matched exactly, letter case included.
inline constexpr std::array<std::string_view, 4> kLibraryTypeWireNames = {"lightroom_classic", "lightroom_cc",
                                                                          "photos_app", "windows_photos"};

constexpr std::string_view wire_name(LibraryType type) {
    return kLibraryTypeWireNames[static_cast<size_t>(type)];
}

// The kind at `index` of kLibraryTypeWireNames (as answered by a strict argument read).
constexpr LibraryType library_type_at(size_t index) {
    return static_cast<LibraryType>(index);
}

}  // namespace dupliscope
