#include "platform/data_folder.hpp"

#include <cstdlib>

#include "platform/os_file.hpp"
#include "platform/private_files.hpp"

namespace dupliscope {

std::expected<std::filesystem::path, std::string> app_data_folder() {
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules require.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / kAppIdentifier;
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return std::unexpected("the home folder is not known (HOME is not set)");
    return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
}

std::expected<std::filesystem::path, std::string> ensure_app_data_folder() {
    auto folder = app_data_folder();
    if (!folder) return folder;
    // The library lists every photo the user scanned: what is made for it is closed to others from
    // the start, and a folder an earlier version left open is closed before anything else is done.
    if (const int error = make_private_folders(*folder); error != 0)
        return std::unexpected("cannot create " + folder->string() + ": " + os_error_text(error));
    close_to_others(*folder);
    return folder;
}

}  // namespace dupliscope
