#include "platform/busy_retry.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/volume_identity.hpp"

namespace dupliscope {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// How long a share that let a whole wait pass in silence is taken as away.
constexpr std::chrono::seconds kSilentShareKept{10};

// The file systems whose I/O errors may be a connection to their server being made again. A local
// disk's I/O error is its medium failing: trying again only delays the report.
bool is_network_type(const std::string& type) {
    return type == "cifs" || type == "smb3" || type == "nfs" || type == "nfs4" || type == "fuse.smbnetfs" ||
           type == "fuse.gvfsd-fuse" || type == "fuse.sshfs";
}

bool is_connection_error(int error) {
    return error == EIO || error == ECONNRESET || error == ECONNABORTED || error == ETIMEDOUT ||
           error == EAGAIN;
}

// The mount point of the network file system `path` is on, or empty. Read from the mount table,
// never from the file system itself, which may be the one not answering.
std::string network_mount_of(const fs::path& path) {
    const std::string_view p = path.native();
    const MountEntry* best = nullptr;
    const auto mounts = read_mount_table();
    for (const auto& mount : mounts) {
        const std::string_view at = mount.at.native();
        const bool holds = at == "/" || (p.starts_with(at) && (p.size() == at.size() || p[at.size()] == '/'));
        if (holds && (best == nullptr || at.size() >= best->at.native().size())) best = &mount;
    }
    if (best == nullptr || !(is_network_type(best->type) || best->source == "smbnetfs")) return {};
    return best->at.string();
}

// The shares that stayed silent through a whole wait, with when that wait ended.
std::mutex silent_mutex;
std::unordered_map<std::string, Clock::time_point> silent_shares;

bool taken_as_away(const std::string& mount) {
    std::lock_guard lock(silent_mutex);
    const auto it = silent_shares.find(mount);
    if (it == silent_shares.end()) return false;
    if (Clock::now() - it->second < kSilentShareKept) return true;
    silent_shares.erase(it);
    return false;
}

void note_silent(const std::string& mount) {
    std::lock_guard lock(silent_mutex);
    silent_shares[mount] = Clock::now();
}

thread_local LetGoOnBusy* held_by_thread = nullptr;

}  // namespace

LetGoOnBusy::LetGoOnBusy(std::function<bool()> let_go) : let_go_(std::move(let_go)), outer_(held_by_thread) {
    held_by_thread = this;
}

LetGoOnBusy::~LetGoOnBusy() {
    held_by_thread = outer_;
}

bool refusal_of_the_moment(int error) {
    return error == EBUSY || is_connection_error(error);
}

bool passing_refusal(const fs::path& path, int error) {
    if (error == EBUSY) return true;
    if (!is_connection_error(error)) return false;
    const std::string mount = network_mount_of(path);
    return !mount.empty() && !taken_as_away(mount);
}

int retry_while_busy(const fs::path& path, const std::function<int()>& step) {
    int error = step();
    if (error == 0 || !passing_refusal(path, error)) return error;
    // Most often it is this process's own open file.
    if (error == EBUSY && held_by_thread != nullptr && held_by_thread->let_go()) error = step();
    if (error == 0 || !passing_refusal(path, error)) return error;
    const auto end = Clock::now() + kBusyWait;
    auto pause = std::chrono::milliseconds(10);
    while (Clock::now() + pause < end) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(200));
        error = step();
        if (error == 0 || !passing_refusal(path, error)) return error;
    }
    if (error != EBUSY)
        if (const std::string mount = network_mount_of(path); !mount.empty()) note_silent(mount);
    return error;
}

}  // namespace dupliscope
