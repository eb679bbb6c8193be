#pragma once
// The kinds of other applications' photo libraries, and the names they travel under in JSON.
#include <array>
#include <cstddef>
#include <optional>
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

// The kind whose wire name is exactly `name` (letter case included, no trimming), if any.
constexpr std::optional<LibraryType> library_type_named(std::string_view name) {
    for (size_t i = 0; i < kLibraryTypeWireNames.size(); ++i)
        if (kLibraryTypeWireNames[i] == name) return library_type_at(i);
    return std::nullopt;
}

}  // namespace dupliscope
