/*
 * Finds out through /proc whether a web-engine network process still holds files in a folder.
 * engine_uses_storage walks the processes, filters them by name and then compares the targets of
 * their open descriptors with the folder; wait_until_engine_leaves_storage repeats that scan until
 * it finds none or time runs out.
 */
#include "shell/engine_storage.hpp"

#include <glib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace dupliscope {

namespace {

// The kernel keeps the first 15 characters of a program's name.
constexpr std::string_view kNetworkProcessName = "WebKitNetworkPr";

bool is_network_process(const std::filesystem::path& proc_entry) {
    std::ifstream in(proc_entry / "comm");
    std::string name;
    return std::getline(in, name) && name.starts_with(kNetworkProcessName);
}

// A process that has exited or may not be read makes the iterator fail, which counts as nothing
// open.
bool has_file_open_under(const std::filesystem::path& proc_entry, const std::string& prefix) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(proc_entry / "fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_error;
        const auto target = std::filesystem::read_symlink(it->path(), link_error).string();
        // The prefix ends in a slash, so "/a/data/" does not match "/a/database/x"; the first
        // comparison covers the folder itself being open.
        if (!link_error && (target == prefix.substr(0, prefix.size() - 1) || target.starts_with(prefix)))
            return true;
    }
    return false;
}

}  // namespace

bool engine_uses_storage(const std::filesystem::path& folder) {
    std::error_code ec;
    // Descriptor links show resolved paths, so symlinks in `folder` must be resolved too. The
    // folder need not exist.
    const auto canonical = std::filesystem::weakly_canonical(folder, ec);
    const std::string prefix = (ec ? folder : canonical).string() + "/";
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Only processes of this user can be read; others have nothing of ours open.
        if (is_network_process(it->path()) && has_file_open_under(it->path(), prefix)) return true;
    }
    return false;
}

bool wait_until_engine_leaves_storage(const std::filesystem::path& folder, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // Checked before the deadline, so even zero patience gets one scan.
        if (!engine_uses_storage(folder)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The engine's own bookkeeping (its process watches) runs on the main context.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(20 * 1000);
    }
}

}  // namespace dupliscope
