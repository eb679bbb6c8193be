#include "platform/reveal.hpp"

#include <gio/gio.h>

#include <string_view>

namespace dupliscope {

namespace {

constexpr const char* kBusName = "org.freedesktop.FileManager1";
constexpr const char* kObjectPath = "/org/freedesktop/FileManager1";
constexpr const char* kInterface = "org.freedesktop.FileManager1";
// Long enough for a file manager to be activated by the bus, short enough not to hang the task.
constexpr int kCallTimeoutMs = 10000;

std::string take_message(GError* error, std::string_view fallback) {
    std::string text = error != nullptr ? error->message : std::string(fallback);
    if (error != nullptr) g_error_free(error);
    return text;
}

}  // namespace

std::expected<void, std::string> show_item_over_dbus(const std::string& uri) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) return std::unexpected(take_message(error, "No session bus"));
    // "autolaunch:" would start a private bus daemon that outlives us; there is no file manager on it.
    if (std::string_view(address).starts_with("autolaunch:")) {
        g_free(address);
        return std::unexpected("No session bus");
    }
    // A connection of our own: the shared one ends the whole process when the bus goes away.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (bus == nullptr) return std::unexpected(take_message(error, "No session bus"));

    const gchar* uris[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kObjectPath, kInterface, "ShowItems",
                                                  g_variant_new("(^ass)", uris, ""), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    (void)g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) return std::unexpected(take_message(error, "ShowItems failed"));
    g_variant_unref(reply);
    return {};
}

std::expected<void, std::string> reveal_path(const std::filesystem::path& path, const ShowItemCall& show_item,
                                             const UriLauncher& open_folder) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    if (show_item(file_uri(absolute))) return {};

    // Trailing separators would make the "parent" the path itself.
    auto target = absolute;
    while (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
    auto folder = target.has_relative_path() ? target.parent_path() : target;
    return open_folder(file_uri(folder));
}

}  // namespace dupliscope
