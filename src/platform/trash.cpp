#include "platform/trash.hpp"

#include <gio/gio.h>

namespace dupliscope {

std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean trashed = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (trashed) return {};
    std::string text = error != nullptr ? error->message : "Unable to move the file to the trash";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(text));
}

}  // namespace dupliscope
