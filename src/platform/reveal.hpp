#pragma once
// Showing a file selected in the desktop's file manager.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/open_path.hpp"

namespace dupliscope {

// Asks the file manager to show one item (by URI) selected in its folder.
using ShowItemCall = std::function<std::expected<void, std::string>(const std::string& uri)>;

// org.freedesktop.FileManager1.ShowItems on the session bus. Fails without calling anything when
// no session bus is configured, so revealing a file never spawns a bus daemon of its own.
std::expected<void, std::string> show_item_over_dbus(const std::string& uri);

// Shows `path` selected in the file manager; when the file manager cannot be asked, opens the
// path's parent folder with the default application instead. The path is not examined first.
// Answers the error of the fallback when both routes fail.
std::expected<void, std::string> reveal_path(const std::filesystem::path& path,
                                             const ShowItemCall& show_item = show_item_over_dbus,
                                             const UriLauncher& open_folder = launch_default_app);

}  // namespace dupliscope
