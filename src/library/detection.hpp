#pragma once
// Finds, without asking the user, where other applications keep their photo libraries for the
// current user, from the APPDATA, LOCALAPPDATA and USERPROFILE environment variables.
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json.hpp"
#include "library/library_type.hpp"

namespace dupliscope {

struct DetectedLibrary {
    LibraryType library_type = LibraryType::lightroom_classic;
    std::string name;
    std::string path;  // may be empty
    std::optional<uint64_t> photo_count;
    bool detected = false;
    std::string platform;
};

// Zero to three entries: Lightroom Classic, Lightroom CC, Windows Photos, in that order.
// Never fails: a missing variable drops entries, an unreadable folder or path clears `detected`.
std::vector<DetectedLibrary> detect_libraries();

// Throws JsonWriteError when the path is not valid UTF-8.
Json to_json(const DetectedLibrary& library);

}  // namespace dupliscope
