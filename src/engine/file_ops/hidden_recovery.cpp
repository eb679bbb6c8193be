#include "engine/file_ops/hidden_recovery.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_ops/file_ops_move.hpp"
#include "engine/file_ops/hidden_names.hpp"
#include "platform/os_file.hpp"

namespace dupliscope {

namespace fs = std::filesystem;

namespace {

enum class HiddenKind { aside, probe, copy };

std::optional<HiddenKind> kind_of(std::string_view name) {
    if (name.starts_with(kSetAsidePrefix)) return HiddenKind::aside;
    if (name.starts_with(kProbePrefix)) return HiddenKind::probe;
    if (name.starts_with(kMoveTemporaryPrefix)) return HiddenKind::copy;
    return std::nullopt;
}

// The visible name a hidden file goes back under: the whole name noted for it, the one it carries,
// or (a name from before names were carried) the hidden name without its leading dot.
std::string visible_name(const fs::path& path, std::string_view name, std::string_view prefix,
                         const WholeNames& whole_names) {
    if (const auto it = whole_names.find(path.string()); it != whole_names.end()) return it->second;
    if (auto original = original_of_hidden(name, prefix)) return *original;
    return std::string(name.substr(1));
}

bool same_bytes(int a, const fs::path& other) {
    auto b = open_regular_file(other);
    struct stat st {};
    if (!b || ::fstat(a, &st) != 0 || st.st_size != b->info.st_size) return false;
    std::vector<uint8_t> left(1 << 18), right(1 << 18);
    for (uint64_t offset = 0;;) {
        const auto got_a = pread_fully(a, left, offset);
        const auto got_b = pread_fully(b->fd.get(), right, offset);
        if (!got_a || !got_b || *got_a != *got_b) return false;
        if (std::memcmp(left.data(), right.data(), *got_a) != 0) return false;
        if (*got_a < left.size()) return true;
        offset += *got_a;
    }
}

// Whether the move that set this source aside had put its copy in place before it was killed.
bool copy_arrived(int source, const fs::path& path, const MovedCopies& moved) {
    const auto it = moved.find(path.string());
    if (it == moved.end()) return false;
    struct stat st {};
    if (::lstat(it->second.temporary.c_str(), &st) == 0) return false;  // never given its name
    for (const auto& destination : it->second.destinations)
        if (same_bytes(source, destination)) return true;
    return false;
}

}  // namespace

RecoveryCount recover_hidden_files(const fs::path& folder, const RecordNotes& notes) {
    RecoveryCount count;
    UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd) return count;
    DIR* dir = ::fdopendir(::dup(dir_fd.get()));
    if (dir == nullptr) return count;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        const auto kind = kind_of(name);
        if (!kind) continue;
        // Never through a link, never anything but a regular file, never blocking on a FIFO.
        UniqueFd fd(::openat(dir_fd.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held {};
        if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            ++count.left;  // a running action holds it
            continue;
        }
        struct stat named {};
        if (::fstatat(dir_fd.get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != held.st_dev || named.st_ino != held.st_ino)
            continue;  // the name was given to another file meanwhile
        const fs::path path = folder / entry->d_name;
        // A probe link of a file that has another name, and a copy that never got its name, hold
        // nothing that is not kept elsewhere.
        if (*kind == HiddenKind::copy || (*kind == HiddenKind::probe && named.st_nlink >= 2) ||
            (*kind == HiddenKind::aside && copy_arrived(fd.get(), path, notes.moved_copies))) {
            // A share refuses to remove a file that is open: checked above, so let go of it then.
            if (unlink_held(path, {&fd}) == 0)
                ++count.removed;
            else
                ++count.left;
            continue;
        }
        const auto prefix = *kind == HiddenKind::aside ? kSetAsidePrefix : kProbePrefix;
        if (put_back_visible(path, folder / visible_name(path, name, prefix, notes.whole_names), {&fd}))
            ++count.restored;
        else
            ++count.left;
    }
    ::closedir(dir);
    return count;
}

RecoveryCount recover_unfinished_actions(const fs::path& records_dir) {
    RecoveryCount total;
    for (const auto& record : unfinished_records(records_dir)) {
        RecoveryCount count;
        for (const auto& folder : record.folders) {
            const auto one = recover_hidden_files(folder, record.notes);
            count.restored += one.restored;
            count.removed += one.removed;
            count.left += one.left;
        }
        if (count.left == 0) ::unlink(record.path.c_str());
        total.restored += count.restored;
        total.removed += count.removed;
        total.left += count.left;
    }
    return total;
}

}  // namespace dupliscope
