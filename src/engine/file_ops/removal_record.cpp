#include "engine/file_ops/removal_record.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "platform/private_files.hpp"
#include "platform/rename_no_replace.hpp"

namespace dupliscope {

namespace fs = std::filesystem;

namespace {

// The record of the action running in this process (actions take turns), guarded by its mutex.
std::mutex open_mutex;
RemovalRecord* open_record = nullptr;

// Entries end with a NUL, which no path holds: "V1" first, "F{folder}" each followed by
// "D{volume}" then "{place within the volume}" (older versions: "W{drive}"), "N{hidden path}"
// then "{original}", "M{hidden path}" then "{temporary}" and "{destination}", "L{from}" then
// "{to}", "T{path}" and "C{temporary}".
constexpr char kVersionEntry = 'V';
constexpr char kFolderEntry = 'F';
constexpr char kDriveEntry = 'W';
constexpr char kVolumeEntry = 'D';
constexpr char kNameEntry = 'N';
constexpr char kMoveEntry = 'M';
constexpr char kLinkEntry = 'L';
constexpr char kTrashEntry = 'T';
constexpr char kTemporaryEntry = 'C';

// A record being written has this name end until it is whole.
constexpr std::string_view kWritingSuffix = ".writing";

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

std::string read_all(int fd) {
    std::string out;
    char buffer[1 << 14];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return out;
        out.append(buffer, static_cast<size_t>(got));
    }
}

// Reads every entry that can be read; answers whether the record was whole (not empty, no
// entry cut short or of a kind unknown here).
bool parse(std::string_view bytes, UnfinishedRecord& record) {
    bool whole = !bytes.empty();
    auto next = [&]() -> std::optional<std::string_view> {
        const auto end = bytes.find('\0');
        if (end == std::string_view::npos) return std::nullopt;
        const auto entry = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        return entry;
    };
    auto& notes = record.notes;
    while (auto entry = next()) {
        if (entry->empty()) {
            whole = false;
            continue;
        }
        const auto body = entry->substr(1);
        switch (entry->front()) {
            case kVersionEntry:
                break;
            case kFolderEntry:
                if (body.starts_with('/'))
                    record.folders.emplace_back().path = fs::path(body);
                else
                    whole = false;
                break;
            case kDriveEntry:
                if (record.folders.empty())
                    whole = false;
                else
                    record.folders.back().drive = body;
                break;
            case kVolumeEntry: {
                const auto inside = next();
                if (record.folders.empty() || !inside || !inside->starts_with('/'))
                    whole = false;
                else
                    record.folders.back().volume = VolumePlace{std::string(body), fs::path(*inside)};
                break;
            }
            case kNameEntry:
                if (auto original = next())
                    notes.whole_names[std::string(body)] = std::string(*original);
                else
                    whole = false;
                break;
            case kMoveEntry: {
                const auto temporary = next();
                const auto destination = temporary ? next() : std::nullopt;
                if (!destination) {
                    whole = false;
                    break;
                }
                auto& copy = notes.moved_copies[std::string(body)];
                copy.temporary = *temporary;
                copy.destinations.emplace_back(*destination);
                break;
            }
            case kLinkEntry:
                if (auto to = next())
                    notes.links.push_back({std::string(body), std::string(*to)});
                else
                    whole = false;
                break;
            case kTrashEntry:
                notes.trashed.emplace_back(body);
                break;
            case kTemporaryEntry:
                notes.temporaries.emplace_back(body);
                break;
            default:
                whole = false;
        }
    }
    return whole && bytes.empty();  // bytes left over: the last entry was cut
}

// The link step of a rename is noted in the record of the running action.
int note_link_step(const fs::path& from, const fs::path& to) {
    return note_link(from, to);
}

fs::path top_of_file_system(const fs::path& folder, dev_t device) {
    fs::path top = folder;
    while (top.has_relative_path()) {
        const fs::path up = top.parent_path();
        struct stat above {};
        if (::stat(up.c_str(), &above) != 0 || above.st_dev != device) break;
        top = up;
    }
    return top;
}

}  // namespace

std::string drive_of(const fs::path& folder) {
    struct stat here {};
    struct statfs on {};
    if (::stat(folder.c_str(), &here) != 0 || ::statfs(folder.c_str(), &on) != 0) return {};
    char type[24];
    std::snprintf(type, sizeof type, "%llx", static_cast<unsigned long long>(on.f_type));
    return std::string(type) + ":" + top_of_file_system(folder, here.st_dev).string();
}

int note_entry(std::string_view entry) {
    std::lock_guard lock(open_mutex);
    if (open_record == nullptr) return 0;
    return write_all(open_record->fd_.get(), entry) ? 0 : errno;
}

RemovalRecord::RemovalRecord(const fs::path& records_dir, const std::vector<fs::path>& folders) {
    static const bool links_noted = (set_before_link(&note_link_step), true);
    (void)links_noted;
    // In the data folder, which is the user's alone.
    if ((error_ = make_private_folders(records_dir)) != 0) return;
    std::string bytes{kVersionEntry, '1', '\0'};
    VolumeIdentities volumes;
    for (const auto& folder : folders) {
        bytes += kFolderEntry + folder.string() + '\0';
        if (const auto place = volumes.place_of(folder))
            bytes += kVolumeEntry + place->volume + '\0' + place->inside.string() + '\0';
    }
    // Written under a name of its own and renamed once whole: a record under its final name that
    // cannot be read whole was damaged, never just cut short by a kill.
    std::random_device random;
    fs::path writing;
    for (int attempt = 0; attempt < 10 && !fd_; ++attempt) {
        path_ = records_dir / (std::to_string(::getpid()) + "-" + std::to_string(random()));
        writing = path_.string() + std::string(kWritingSuffix);
        fd_ = UniqueFd(::open(writing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
        error_ = fd_ ? 0 : errno;
        if (!fd_ && errno != EEXIST) break;
    }
    if (!fd_) return;
    // Taken before anything is written: a record being written is never taken for a finished run's.
    (void)::flock(fd_.get(), LOCK_EX | LOCK_NB);
    if (!write_all(fd_.get(), bytes) || ::fdatasync(fd_.get()) != 0) error_ = errno;
    if (error_ == 0) error_ = rename_no_replace(writing, path_);
    if (error_ != 0) {
        ::unlink(writing.c_str());
        fd_ = UniqueFd();
        return;
    }
    std::lock_guard lock(open_mutex);
    open_record = this;
}

RemovalRecord::~RemovalRecord() {
    if (!fd_) return;
    {
        std::lock_guard lock(open_mutex);
        if (open_record == this) open_record = nullptr;
    }
    // Left for the next run to put right: it finds the record once this lock is gone.
    if (!hidden_left_) ::unlink(path_.c_str());
}

int note_whole_name(const fs::path& hidden, std::string_view original) {
    std::string entry = kNameEntry + hidden.string() + '\0';
    entry.append(original);
    entry += '\0';
    return note_entry(entry);
}

int note_moved_copy(const fs::path& aside, const fs::path& temporary, const fs::path& destination) {
    return note_entry(kMoveEntry + aside.string() + '\0' + temporary.string() + '\0' + destination.string() +
                      '\0');
}

int note_link(const fs::path& from, const fs::path& to) {
    return note_entry(kLinkEntry + from.string() + '\0' + to.string() + '\0');
}

int note_temporary(const fs::path& temporary) {
    return note_entry(kTemporaryEntry + temporary.string() + '\0');
}

int note_trashing(const fs::path& path) {
    return note_entry(kTrashEntry + path.string() + '\0');
}

void note_hidden_left() {
    std::lock_guard lock(open_mutex);
    if (open_record != nullptr) open_record->hidden_left_ = true;
}

std::vector<UnfinishedRecord> unfinished_records(const fs::path& records_dir) {
    std::vector<UnfinishedRecord> out;
    DIR* dir = ::opendir(records_dir.c_str());
    if (dir == nullptr) return out;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
        UnfinishedRecord record;
        record.path = records_dir / name;
        record.lock = UniqueFd(::open(record.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!record.lock || ::flock(record.lock.get(), LOCK_EX | LOCK_NB) != 0) continue;  // still running
        if (name.ends_with(kWritingSuffix)) {
            // Killed before its record was whole, so before it touched any file.
            ::unlink(record.path.c_str());
            continue;
        }
        record.damaged = !parse(read_all(record.lock.get()), record);
        if (record.damaged && !name.ends_with(kDamagedRecordSuffix)) {
            fs::path kept = record.path.string() + kDamagedRecordSuffix;
            if (rename_no_replace(record.path, kept) == 0) record.path = std::move(kept);
        }
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace dupliscope
