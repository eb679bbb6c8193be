/*
 * Turns a path into a file URI and hands it to a launcher passed by the caller, by default the GIO
 * one, whose error text is returned unchanged.
 */
#include "platform/open_path.hpp"

#include <gio/gio.h>

#include <memory>

namespace dupliscope {

namespace {
struct GFreeDeleter {
    void operator()(gchar* p) const { g_free(p); }
};
}  // namespace

std::expected<void, std::string> launch_default_app(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    // Copied, because the message is freed with the error.
    std::string text = error != nullptr ? error->message : "Failed to launch the default application";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(text));
}

std::string file_uri(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    // absolute() leaves an empty path on failure, so the given one is used.
    if (ec) absolute = path;
    // g_filename_to_uri takes the raw file-system bytes and escapes whatever a URI cannot hold.
    std::unique_ptr<gchar, GFreeDeleter> uri(g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
    // Null when GLib cannot convert the path, such as one still relative.
    if (uri) return uri.get();
    return "file://" + absolute.string();
}

std::expected<void, std::string> open_path(const std::filesystem::path& path, const UriLauncher& launch) {
    return launch(file_uri(path));
}

}  // namespace dupliscope
