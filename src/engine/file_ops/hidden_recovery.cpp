#include "engine/file_ops/hidden_recovery.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/file_ops/file_ops_move.hpp"
#include "engine/file_ops/hidden_names.hpp"
#include "engine/file_ops/record_placement.hpp"
#include "platform/busy_retry.hpp"
#include "platform/os_file.hpp"
#include "platform/trash.hpp"

namespace dupliscope {

namespace fs = std::filesystem;

namespace {

enum class HiddenKind { aside, probe, copy };

// Opens `name` in `dir` (the file at `path`), waiting out a share that answers "busy" or
// reconnects for a moment: the descriptor, or empty with errno set.
UniqueFd open_waiting(int dir, const char* name, const fs::path& path, int flags) {
    UniqueFd fd;
    const int error = retry_while_busy(path, [&] {
        fd = UniqueFd(::openat(dir, name, flags));
        return fd ? 0 : errno;
    });
    errno = error;
    return fd;
}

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

// Whether the hidden file (open on `fd`, found as `held`) is a second name of the file under its
// visible name `home`: a rename done as a link and an unlink was cut between the two.
bool second_name_of(int fd, const struct stat& held, const fs::path& home) {
    struct stat visible {};
    return held.st_nlink >= 2 && ::lstat(home.c_str(), &visible) == 0 && S_ISREG(visible.st_mode) &&
           visible.st_dev == held.st_dev && visible.st_ino == held.st_ino && same_bytes(fd, home);
}

bool folder_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.parent_path().c_str(), &st) == 0;
}

// Finishes a rename cut between its link and its unlink: when `from` and `to` are one file (same
// identity, same bytes), `from` goes. Answers 1 when a name went, 0 when there was nothing to do,
// -1 when it cannot be told now (a folder not there) or the name would not go.
int settle_link(const LinkedName& link) {
    struct stat from {};
    struct stat to {};
    if (::lstat(link.from.c_str(), &from) != 0 || ::lstat(link.to.c_str(), &to) != 0)
        return folder_exists(link.from) && folder_exists(link.to) ? 0 : -1;
    // Where links are refused, the rename first took `to` with an empty file of its own: cut before
    // the rename, that empty file holds nothing and the photo is still under `from`.
    if (S_ISREG(from.st_mode) && S_ISREG(to.st_mode) && to.st_size == 0 && from.st_size > 0)
        return unlink_held(link.to, {}) == 0 ? 1 : -1;
    if (!S_ISREG(from.st_mode) || !S_ISREG(to.st_mode) || from.st_dev != to.st_dev ||
        from.st_ino != to.st_ino || from.st_nlink < 2)
        return 0;  // two files: the link was never made
    auto opened = open_regular_file(link.from);
    if (!opened || !same_bytes(opened->fd.get(), link.to)) return -1;
    return unlink_held(link.from, {}) == 0 ? 1 : -1;
}

// Where a folder a record names stands now, against the drive it was on when the action began.
enum class Side {
    here,  // there, on that drive
    gone,  // that drive is here but the folder is not: removed with all it held
    away,  // that drive is not here (unplugged, its mount point empty or gone), or cannot be read
};

// The one test of "is this side here?", each folder asked once per recovery.
class Sides {
  public:
    Side operator()(const RecordFolder& folder) {
        const auto [it, fresh] =
            known_.try_emplace(folder.path.string() + '\0' + (folder.away ? "a" : "h") + folder.drive);
        if (fresh) it->second = side_of(folder);
        return it->second;
    }

  private:
    static Side side_of(const RecordFolder& folder) {
        // Its volume was looked for before (place_record): away, or the path shows it now.
        if (folder.away) return Side::away;
        const UniqueFd opened =
            open_waiting(AT_FDCWD, folder.path.c_str(), folder.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int error = opened ? 0 : errno;
        if (opened) return Side::here;
        if (error != ENOENT && error != ENOTDIR) return Side::away;
        if (folder.drive.empty()) return Side::gone;
        // The nearest folder above that is there tells whether the drive is.
        fs::path above = folder.path;
        struct stat st {};
        do {
            above = above.parent_path();
        } while (above.has_relative_path() && ::stat(above.c_str(), &st) != 0);
        return drive_of(above) == folder.drive ? Side::gone : Side::away;
    }

    std::unordered_map<std::string, Side> known_;
};

// Whether a side of a move that `record` noted is away: the source's folder, or the folder of its
// copy's temporary or of a name it was tried under, each on its drive as the record names it.
// While it is, whether the copy arrived cannot be told.
bool move_side_away(const UnfinishedRecord& record, const std::string& aside, const MovedCopy& copy,
                    Sides& sides) {
    auto away = [&](const fs::path& path) {
        const fs::path folder = path.parent_path();
        for (const auto& named : record.folders)
            if (named.path == folder) return sides(named) == Side::away;
        RecordFolder unnamed;
        unnamed.path = folder;
        return sides(unnamed) == Side::away;
    };
    if (away(aside) || away(copy.temporary)) return true;
    for (const auto& destination : copy.destinations)
        if (away(destination)) return true;
    return false;
}

void add(RecoveryCount& total, const RecoveryCount& one) {
    total.restored += one.restored;
    total.removed += one.removed;
    total.left += one.left;
    total.unreachable += one.unreachable;
}

}  // namespace

RecoveryCount recover_hidden_files(const fs::path& folder, const RecordNotes& notes,
                                   const WaitingSources& waiting) {
    RecoveryCount count;
    UniqueFd dir_fd = open_waiting(AT_FDCWD, folder.c_str(), folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = dir_fd ? ::fdopendir(::dup(dir_fd.get())) : nullptr;
    if (dir == nullptr) {
        count.unreachable = 1;  // unplugged, unmounted or refused: tried again next time
        return count;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        const auto kind = kind_of(name);
        if (!kind) continue;
        // Never through a link, never anything but a regular file, never blocking on a FIFO.
        const fs::path path = folder / entry->d_name;
        UniqueFd fd =
            open_waiting(dir_fd.get(), entry->d_name, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (!fd && refusal_of_the_moment(errno)) {
            ++count.left;  // busy, or a share not answering: the record waits for it
            continue;
        }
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
        if (*kind == HiddenKind::aside && waiting.contains(path.string())) {
            ++count.left;  // its move's other side is away: put back now, it could stand twice
            continue;
        }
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
        const fs::path home = folder / visible_name(path, name, prefix, notes.whole_names);
        if (*kind == HiddenKind::aside && second_name_of(fd.get(), held, home)) {
            if (unlink_held(path, {&fd}) == 0)
                ++count.removed;
            else
                ++count.left;
            continue;
        }
        if (put_back_visible(path, home, {&fd}))
            ++count.restored;
        else
            ++count.left;
    }
    ::closedir(dir);
    return count;
}

RecoveryCount recover_unfinished_actions(const fs::path& records_dir) {
    auto records = unfinished_records(records_dir);
    RecoveryCount total;
    if (records.empty()) return total;
    // Each folder where its volume is now; what is on a volume that is away is left for later.
    {
        VolumeIdentities volumes;
        for (auto& record : records) place_record(record, volumes);
    }
    Sides sides;
    // What all records say, taken together: a record without a move's note must not put back a
    // source whose copy another record saw arrive, nor one whose move waits for a drive.
    RecordNotes all;
    WaitingSources waiting;
    for (const auto& record : records) {
        all.whole_names.insert(record.notes.whole_names.begin(), record.notes.whole_names.end());
        for (const auto& [aside, copy] : record.notes.moved_copies) {
            auto& merged = all.moved_copies[aside];
            merged.temporary = copy.temporary;
            merged.destinations.insert(merged.destinations.end(), copy.destinations.begin(),
                                       copy.destinations.end());
            if (move_side_away(record, aside, copy, sides)) waiting.insert(aside);
        }
    }
    // The folders whose drives are here, each once: the ones this recovery touches.
    std::vector<fs::path> touched;
    std::unordered_set<std::string> listed;
    for (const auto& record : records)
        for (const auto& folder : record.folders)
            if (sides(folder) == Side::here && listed.insert(folder.path.string()).second)
                touched.push_back(folder.path);
    // Its renames note their links and reservations here before they are made, as an action's do.
    const RemovalRecord own(records_dir, touched);
    if (!own.written()) {
        total.left = records.size();
        return total;
    }
    std::vector<bool> settled(records.size(), true);
    // Renames cut between link and unlink first, the latest first: each file keeps one name
    // before the folders are looked at.
    for (size_t i = 0; i < records.size(); ++i) {
        const auto& links = records[i].notes.links;
        for (auto link = links.rbegin(); link != links.rend(); ++link) {
            const int settled_link = settle_link(*link);
            if (settled_link < 0) {
                settled[i] = false;
                ++total.left;
            }
            if (settled_link > 0) ++total.removed;
        }
    }
    std::vector<fs::path> trashed;
    for (const auto& record : records)
        trashed.insert(trashed.end(), record.notes.trashed.begin(), record.notes.trashed.end());
    if (!trashed.empty()) total.removed += remove_orphan_trash_records(trashed);
    // Each folder once, whichever records name it.
    std::unordered_map<std::string, RecoveryCount> done;
    for (size_t i = 0; i < records.size(); ++i) {
        for (const auto& folder : records[i].folders) {
            if (sides(folder) != Side::here) {
                settled[i] = false;  // its drive is not there now, or the folder is not
                ++total.unreachable;
                continue;
            }
            auto [it, fresh] = done.try_emplace(folder.path.string());
            if (fresh) {
                it->second = recover_hidden_files(folder.path, all, waiting);
                add(total, it->second);
            }
            if (it->second.left > 0 || it->second.unreachable > 0) settled[i] = false;
        }
    }
    // A move's copy named in a record and still there (it could not be removed now) keeps it.
    for (size_t i = 0; i < records.size(); ++i)
        for (const auto& temporary : records[i].notes.temporaries) {
            struct stat st {};
            if (::lstat(temporary.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
                settled[i] = false;
        }
    for (size_t i = 0; i < records.size(); ++i)
        if (settled[i] && !records[i].damaged) ::unlink(records[i].path.c_str());
    return total;
}

}  // namespace dupliscope
