#pragma once
// The application's local-data folder: $XDG_DATA_HOME (or ~/.local/share) followed by the
// application identifier. library.db, the web view's storage and the single-instance files live there.
#include <expected>
#include <filesystem>
#include <string>

namespace dupliscope {

inline constexpr const char* kAppIdentifier = "com.tarnwick.dupliscope";

// Resolves the folder without touching the disk.
std::expected<std::filesystem::path, std::string> app_data_folder();

// Resolves the folder and creates it (with its parents) when missing, every folder made 0700; the
// folder and what it holds are closed to other users.
std::expected<std::filesystem::path, std::string> ensure_app_data_folder();

}  // namespace dupliscope
