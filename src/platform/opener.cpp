/*
 * Launches an address through GIO and turns a failure into its message.
 */
#include "platform/opener.hpp"

#include <gio/gio.h>

namespace dupliscope {

std::expected<void, std::string> open_url(std::string_view url) {
    // The view need not end in a NUL, which GIO needs.
    const std::string text(url);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
    std::string message = error ? error->message : "cannot open " + text;
    g_clear_error(&error);
    return std::unexpected(message);
}

}  // namespace dupliscope
