#pragma once
// Removing a photo as a spare in two steps: its name goes first (renamed aside in its own folder,
// or into the trash), then the kept partner is checked again, and only then is the removal
// finished. A partner that vanished with the spare (the same file under another name that no
// check could see before) or changed meanwhile gets the spare back under its own name.
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/file_ops/file_ops_targets.hpp"

namespace dupliscope {

// Sends one file to the trash; injectable so tests can watch what is trashed.
using TrashFn = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;
// Puts back the file with this identity that was trashed from the path.
using RestoreFn =
    std::function<std::expected<void, std::string>(const std::filesystem::path&, const struct stat&)>;

struct TrashOps {
    TrashFn send;
    RestoreFn restore;
};

// The trash of the desktop.
TrashOps desktop_trash();

// Deletes `path` for good, or answers the failure text (the file then stays under its name).
std::expected<void, std::string> delete_spare(const std::string& path, const SpareGuard& guard);

// Sends `path` to the trash, or answers the failure text (the file then stays under its name, or
// is left in the trash when it cannot come back).
std::expected<void, std::string> recycle_spare(const std::string& path, const SpareGuard& guard,
                                               const TrashOps& trash);

}  // namespace dupliscope
