#include "platform/data_folder.hpp"

#include <cstdlib>
#include <system_error>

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
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec)
        return std::unexpected("cannot create " + folder->string() + ": " + ec.message() + " (os error " +
                               std::to_string(ec.value()) + ")");
    return folder;
}

}  // namespace dupliscope
