#pragma once
// Opening a file or folder with the desktop's default application for it.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace dupliscope {

// Hands a URI to the default application registered for it; answers the launcher's error text.
using UriLauncher = std::function<std::expected<void, std::string>(const std::string& uri)>;

// The desktop's own launcher (GIO's default-application lookup). Folders go to the file manager.
std::expected<void, std::string> launch_default_app(const std::string& uri);

// The file:// URI of `path`, made absolute against the current folder first. Bytes that are not
// valid UTF-8 are percent-escaped, so every path has a URI.
std::string file_uri(const std::filesystem::path& path);

// Opens `path` (file or folder alike) with `launch`. The path is not examined here; the caller
// decides whether it exists.
std::expected<void, std::string> open_path(const std::filesystem::path& path,
                                           const UriLauncher& launch = launch_default_app);

}  // namespace dupliscope
