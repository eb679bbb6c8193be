/*
 * Builds the list of photo libraries from three environment variables, and probes the disk only to
 * pick a Classic catalog and to set the detected flags. The variables are read once at the start,
 * folder paths are joined from them, and every result is made by entry(), which fixes the platform
 * and leaves the photo count unset. No catalog is opened here; to_json turns one result into JSON.
 */
#include "library/detection.hpp"

#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "engine/core/records_json.hpp"
#include "engine/core/utf8.hpp"
#include "library/catalog_files.hpp"

namespace dupliscope {

namespace {

// Detection reports the libraries of the desktop the variables describe; that is Windows even when
// the folders are found from here.
constexpr const char* kPlatform = "windows";

// A variable that is unset or not valid UTF-8 counts as absent.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string joined(std::string base, std::initializer_list<std::string_view> parts) {
    for (auto part : parts) base = join_path(base, part);
    return base;
}

DetectedLibrary entry(LibraryType type, std::string name, std::string path, bool detected) {
    return {type, std::move(name), std::move(path), std::nullopt, detected, kPlatform};
}

// The first entry with the exact extension "lrcat" among the candidate folders, in folder order and
// listing order; its kind (file or folder) is not looked at.
std::optional<DetectedLibrary> find_lightroom_catalog(const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        for (const auto& item : list_folder(folder)) {
            if (name_extension(item.name) != std::optional<std::string_view>("lrcat")) continue;
            // The stem is text to show, so it is made valid UTF-8, while the path stays as listed
            // so that it still names the file.
            return entry(LibraryType::lightroom_classic, utf8_lossy(name_stem(item.name)), item.path, true);
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<DetectedLibrary> detect_libraries() {
    const auto appdata = env_text("APPDATA");
    const auto local_appdata = env_text("LOCALAPPDATA");
    const auto user_profile = env_text("USERPROFILE");

    std::vector<DetectedLibrary> found;
    // The candidate folders need all three variables, so one missing variable drops the Classic
    // entry altogether. With only LOCALAPPDATA set, the result holds the other two entries.
    if (appdata && local_appdata && user_profile) {
        const std::vector<std::string> folders = {
            joined(*user_profile, {"Pictures", "Lightroom"}),
            joined(*appdata, {"Adobe", "Lightroom"}),
            joined(*local_appdata, {"Adobe", "Lightroom"}),
        };
        if (auto catalog = find_lightroom_catalog(folders)) {
            found.push_back(std::move(*catalog));
        } else {
            found.push_back(entry(LibraryType::lightroom_classic, "Adobe Lightroom Classic", "", false));
        }
    }
    if (local_appdata) {
        auto cc_folder = joined(*local_appdata, {"Adobe", "Lightroom CC"});
        // Probed before the call because the order in which arguments are evaluated is not fixed:
        // inside it, the path could already have been moved away.
        const bool cc_found = path_exists(cc_folder);
        found.push_back(
            entry(LibraryType::lightroom_cc, "Adobe Lightroom CC", std::move(cc_folder), cc_found));

        auto photos_folder =
            joined(*local_appdata, {"Packages", "Microsoft.Windows.Photos_8wekyb3d8bbwe", "LocalState"});
        // Either database file is enough, but the entry carries the folder, which is what
        // read_windows_photos expects.
        const bool photos_found = path_exists(join_path(photos_folder, "shared.sqlite")) ||
                                  path_exists(join_path(photos_folder, "MediaDb.v1.sqlite"));
        found.push_back(
            entry(LibraryType::windows_photos, "Windows Photos", std::move(photos_folder), photos_found));
    }
    return found;
}

Json to_json(const DetectedLibrary& library) {
    Json out = Json::object();
    out["library_type"] = std::string(wire_name(library.library_type));
    out["name"] = library.name;
    out["path"] = path_text(library.path);
    // Entries from detect_libraries have no count, so they give null here, not 0.
    out["photo_count"] = library.photo_count ? Json(*library.photo_count) : Json(nullptr);
    out["detected"] = library.detected;
    out["platform"] = library.platform;
    return out;
}

}  // namespace dupliscope
