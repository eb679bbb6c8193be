/*
 * A stat call gates the launch, so a dangling link fails here with ENOENT, worded by the shared
 * io_error_text.
 */
#include "engine/file_ops/file_ops_shell.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "engine/file_ops/file_ops.hpp"

namespace dupliscope {

std::expected<void, std::string> open_file_at(const std::string& path, const UriLauncher& launch) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(io_error_text(errno));
    return open_path(path, launch);
}

}  // namespace dupliscope
