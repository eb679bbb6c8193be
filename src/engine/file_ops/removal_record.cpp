#include "engine/file_ops/removal_record.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <random>
#include <string>

namespace dupliscope {

namespace fs = std::filesystem;

namespace {

// The record of the action running in this process (actions take turns), guarded by its mutex.
std::mutex open_mutex;
RemovalRecord* open_record = nullptr;

// Entries end with a NUL, which no path holds: "F{folder}", "N{hidden path}" then "{original}", and
// "M{hidden path}" then "{temporary}" and "{destination}".
constexpr char kFolderEntry = 'F';
constexpr char kNameEntry = 'N';
constexpr char kMoveEntry = 'M';

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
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

void parse(std::string_view bytes, UnfinishedRecord& record) {
    auto next = [&]() -> std::optional<std::string_view> {
        const auto end = bytes.find('\0');
        if (end == std::string_view::npos) return std::nullopt;  // cut short by a kill: ignored
        const auto entry = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        return entry;
    };
    while (auto entry = next()) {
        if (entry->empty()) continue;
        const auto body = entry->substr(1);
        if (entry->front() == kFolderEntry) {
            record.folders.emplace_back(body);
        } else if (entry->front() == kNameEntry) {
            if (auto original = next()) record.notes.whole_names[std::string(body)] = std::string(*original);
        } else if (entry->front() == kMoveEntry) {
            const auto temporary = next();
            const auto destination = temporary ? next() : std::nullopt;
            if (!destination) break;
            auto& copy = record.notes.moved_copies[std::string(body)];
            copy.temporary = *temporary;
            copy.destinations.emplace_back(*destination);
        }
    }
}

}  // namespace

RemovalRecord::RemovalRecord(const fs::path& records_dir, const std::vector<fs::path>& folders) {
    std::error_code ec;
    fs::create_directories(records_dir, ec);
    std::string bytes;
    for (const auto& folder : folders) bytes += kFolderEntry + folder.string() + '\0';
    std::random_device random;
    for (int attempt = 0; attempt < 10 && !fd_; ++attempt) {
        path_ = records_dir / (std::to_string(::getpid()) + "-" + std::to_string(random()));
        fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
        if (!fd_ && errno != EEXIST) break;
    }
    if (!fd_) return;
    // Taken before anything is written: a half-written record is never taken for a finished run's.
    (void)::flock(fd_.get(), LOCK_EX | LOCK_NB);
    if (!write_all(fd_.get(), bytes) || ::fdatasync(fd_.get()) != 0) {
        ::unlink(path_.c_str());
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

void note_whole_name(const fs::path& hidden, std::string_view original) {
    std::lock_guard lock(open_mutex);
    if (open_record == nullptr) return;
    std::string entry = kNameEntry + hidden.string() + '\0';
    entry.append(original);
    entry += '\0';
    (void)write_all(open_record->fd_.get(), entry);
}

void note_moved_copy(const fs::path& aside, const fs::path& temporary, const fs::path& destination) {
    std::lock_guard lock(open_mutex);
    if (open_record == nullptr) return;
    std::string entry = kMoveEntry + aside.string() + '\0';
    entry += temporary.string() + '\0';
    entry += destination.string() + '\0';
    (void)write_all(open_record->fd_.get(), entry);
}

void note_hidden_left() {
    std::lock_guard lock(open_mutex);
    if (open_record != nullptr) open_record->hidden_left_ = true;
}

std::vector<UnfinishedRecord> unfinished_records(const fs::path& records_dir) {
    std::vector<UnfinishedRecord> out;
    DIR* dir = ::opendir(records_dir.c_str());
    if (dir == nullptr) return out;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        UnfinishedRecord record;
        record.path = records_dir / entry->d_name;
        record.lock = UniqueFd(::open(record.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!record.lock || ::flock(record.lock.get(), LOCK_EX | LOCK_NB) != 0) continue;  // still running
        parse(read_all(record.lock.get()), record);
        out.push_back(std::move(record));
    }
    ::closedir(dir);
    return out;
}

}  // namespace dupliscope
