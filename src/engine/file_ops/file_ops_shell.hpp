#pragma once
// Opening a photo or folder from the results view with the desktop's default application.
#include <expected>
#include <string>

#include "platform/open_path.hpp"

namespace dupliscope {

// Examines `path` (following links) first: a path that cannot be examined answers the I/O error's
// text and nothing is launched. Files and folders alike go to `launch`.
std::expected<void, std::string> open_file_at(const std::string& path,
                                              const UriLauncher& launch = launch_default_app);

}  // namespace dupliscope
