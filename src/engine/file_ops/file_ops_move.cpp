#include "engine/file_ops/file_ops_move.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "engine/file_ops/hidden_names.hpp"
#include "engine/file_ops/removal_record.hpp"
#include "platform/busy_retry.hpp"
#include "platform/file_identity.hpp"
#include "platform/os_file.hpp"

namespace dupliscope {

namespace fs = std::filesystem;

namespace {

bool exists_following_links(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A hidden file made for this copy alone in the target folder (O_EXCL), so a copy that is cut short
// never stands under a photo's name; removed again unless it was given its final name. It stays
// locked (flock) while it is open. Its name is in the action's record before the file is made: one
// that cannot be removed now (its share gone meanwhile) keeps the record for the recovery.
class TemporaryCopy {
  public:
    TemporaryCopy(const fs::path& folder, std::string_view photo_name) {
        auto made =
            place_under_hidden_name(folder, kMoveTemporaryPrefix, photo_name, [&](const fs::path& name) {
                if (const int error = note_temporary(name); error != 0) return error;
                return retry_while_busy(name, [&] {
                    fd_ = UniqueFd(
                        ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
                    return fd_ ? 0 : errno;
                });
            });
        if (!made) {
            error_ = made.error();
            return;
        }
        path_ = std::move(*made);
        // Held while the copy is made: a later call that finds this file takes it for a leftover
        // of a run that was killed only when it can take the lock.
        // A duplicate descriptor keeps the lock when the file itself is closed before its rename.
        (void)::flock(fd_.get(), LOCK_EX | LOCK_NB);
        lock_ = UniqueFd(::dup(fd_.get()));
    }
    ~TemporaryCopy() {
        if (!path_.empty() && unlink_held(path_, {&fd_, &lock_}) != 0) note_hidden_left();
    }
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    int error() const { return error_; }
    int fd() const { return fd_.get(); }
    UniqueFd& lock() { return lock_; }
    const fs::path& path() const { return path_; }
    int close() { return ::close(fd_.release()) == 0 ? 0 : errno; }
    void keep() { path_.clear(); }

  private:
    UniqueFd fd_;
    UniqueFd lock_;
    fs::path path_;
    int error_ = 0;
};

// Writes the whole of `source` to `out`, calling `after_block` after each block; 0 or the errno.
int copy_contents(int source, int out, const CopyBlockHook& after_block) {
    std::vector<uint8_t> buffer(1 << 18);
    for (;;) {
        const auto got = read_fully(source, buffer);
        if (!got) return got.error();
        for (size_t written = 0; written < *got;) {
            const ssize_t put = ::write(out, buffer.data() + written, *got - written);
            if (put < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            written += static_cast<size_t>(put);
        }
        if (after_block) after_block();
        if (*got < buffer.size()) return 0;
    }
}

// Copies `source` into a hidden temporary file in `folder`, flushed to disk with the source's
// permission bits and times. Answers the copy (removed again unless it is given its name) or the
// error text.
std::expected<std::unique_ptr<TemporaryCopy>, std::string> prepare_copy(const fs::path& source,
                                                                        const fs::path& folder,
                                                                        const CopyBlockHook& after_block) {
    // Regular files only, opened without blocking: a FIFO swapped in for the photo must not hang us.
    auto in = open_regular_file(source);
    if (!in) return std::unexpected(in.error());
    auto temp = std::make_unique<TemporaryCopy>(folder, source.filename().string());
    if (temp->error() != 0) return std::unexpected(io_error_text(temp->error()));
    if (const int error = copy_contents(in->fd.get(), temp->fd(), after_block); error != 0)
        return std::unexpected(io_error_text(error));
    const mode_t mode = in->info.st_mode & 07777;
    (void)::fchmod(temp->fd(), mode);
    const struct timespec times[2] = {in->info.st_atim, in->info.st_mtim};
    (void)::futimens(temp->fd(), times);
    if (::fsync(temp->fd()) != 0) return std::unexpected(io_error_text(errno));
    if (const int error = temp->close(); error != 0) return std::unexpected(io_error_text(error));
    return temp;
}

// Gives the copy its name in `folder`: `destination`, or the next free collision name, renamed
// into place without replacing. Each name is noted with the source's hidden name first, so that a
// run killed right after can tell that the source has arrived. The final path or the error text.
std::expected<fs::path, std::string> publish_copy(TemporaryCopy& temp, const fs::path& folder,
                                                  fs::path destination, const std::string& name,
                                                  NameCounterMap& counters, const fs::path& aside) {
    for (;;) {
        int error = note_moved_copy(aside, temp.path(), destination);
        if (error == 0) error = rename_without_replacing(temp.path(), destination, {&temp.lock()});
        if (error == 0) break;
        if (error != EEXIST) return std::unexpected(io_error_text(error));
        destination = counters.next_free(folder, name);
    }
    temp.keep();
    // The new directory entry must be durable before the source goes.
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.get());
    return destination;
}

// Whether `source` can leave its folder (0, or the errno its removal would meet): asked before a copy
// across file systems, so that a source that must stay fails at once instead of after its copy.
int removal_error(const fs::path& source) {
    const fs::path folder = source.parent_path();
    // A read-only mount (EROFS) and an immutable folder (EPERM) refuse the write access.
    if (::access(folder.c_str(), W_OK) != 0) return errno;
    auto flags_of = [](const fs::path& path, int open_flags) {
        int flags = 0;
        UniqueFd fd(::open(path.c_str(), open_flags | O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return 0;  // no attributes here
        return flags;
    };
    if (flags_of(folder, O_DIRECTORY) & FS_APPEND_FL) return EPERM;
    if (flags_of(source, O_NOFOLLOW) & (FS_IMMUTABLE_FL | FS_APPEND_FL)) return EPERM;
    struct stat dir {}, file {};
    if (::geteuid() != 0 && ::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) &&
        ::lstat(source.c_str(), &file) == 0 && file.st_uid != ::geteuid() && dir.st_uid != ::geteuid())
        return EPERM;  // sticky folder: only the owners may remove
    return 0;
}

// After a failed move: `text`, and where the file is when it could not come back under its name
// (beside it under a free name, or where it stayed).
std::string with_put_back(std::string text, const fs::path& at, const fs::path& home, HeldOpen held = {}) {
    if (rename_without_replacing(at, home, held) == 0) return text;
    const auto back = put_back_visible(at, home, held);
    if (back) return text + " (kept as " + back->string() + ": its name was taken meanwhile)";
    if (at.filename().string().starts_with(kSetAsidePrefix)) note_hidden_left();
    return text + " (kept as " + at.string() + ": " + io_error_text(back.error()) + ")";
}

}  // namespace

NameParts split_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string numbered_name(const NameParts& parts, uint64_t n) {
    std::string out = parts.stem + "_" + std::to_string(n);
    if (!parts.ext.empty()) out += "." + parts.ext;
    return out;
}

fs::path NameCounterMap::next_free(const fs::path& folder, std::string_view name) {
    const NameParts parts = split_name(name);
    std::lock_guard lock(mutex_);
    auto& counter = counters_[parts.stem];
    if (!counter) counter = std::make_unique<std::atomic<uint64_t>>(1);
    for (;;) {
        const uint64_t n = counter->fetch_add(1);
        fs::path candidate = folder / numbered_name(parts, n);
        if (!exists_following_links(candidate)) return candidate;
    }
}

std::string final_component(const std::string& path) {
    std::string_view view(path);
    while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
    const auto slash = view.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? view : view.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return path;
    return std::string(name);
}

std::expected<fs::path, std::string> move_without_replacing(const fs::path& source, const fs::path& folder,
                                                            const std::string& name, NameCounterMap& counters,
                                                            const CopyBlockHook& after_block,
                                                            const KeptCheck& kept, RegularFile* held) {
    UniqueFd* held_fd = held != nullptr ? &held->fd : nullptr;
    fs::path destination = folder / name;
    if (exists_following_links(destination)) destination = counters.next_free(folder, name);

    // A rename that refuses to replace closes the gap between the check above and the move: a name
    // taken meanwhile just means the next number.
    for (;;) {
        const bool was_open = held_fd != nullptr && *held_fd;
        const int error = rename_without_replacing(source, destination, {held_fd});
        if (error == 0) {
            if (was_open && !*held_fd) (void)reopen_same_file(*held, destination);
            std::string refusal = kept ? kept() : std::string();
            if (refusal.empty()) return destination;
            return std::unexpected(with_put_back(std::move(refusal), destination, source, {held_fd}));
        }
        if (error == EXDEV) break;
        // Any other refusal (a source folder that may not change, for one) is this file's failure:
        // copying instead would leave a second copy behind.
        if (error != EEXIST) return std::unexpected(io_error_text(error));
        destination = counters.next_free(folder, name);
    }

    // The source must be able to go before it is copied: a copy whose source stays is a spare too many.
    if (const int error = removal_error(source); error != 0) return std::unexpected(io_error_text(error));
    auto copy = prepare_copy(source, folder, after_block);
    if (!copy) return std::unexpected(copy.error());
    // The source leaves in two steps (set aside before its copy gets a name, then removed once its
    // partner is confirmed and the copy is in place); when it cannot go after all, it gets its name
    // back and the copy is dropped, so a failed move leaves the target as it was.
    auto aside = rename_aside(source, held);
    if (!aside) return std::unexpected(io_error_text(aside.error()));
    const HeldOpen aside_held{held_fd, &aside->lock};
    std::string refusal = kept ? kept() : std::string();
    if (refusal.empty()) {
        auto placed = publish_copy(**copy, folder, destination, name, counters, aside->path);
        if (!placed) return std::unexpected(with_put_back(placed.error(), aside->path, source, aside_held));
        const int error = unlink_held(aside->path, aside_held);
        if (error == 0) return placed;
        (void)unlink_held(*placed, {});
        return std::unexpected(with_put_back(io_error_text(error), aside->path, source, aside_held));
    }
    if (rename_without_replacing(aside->path, source, aside_held) == 0) return std::unexpected(std::move(refusal));
    // The source cannot have its name back (a new file took it): the copy is kept at the target
    // and the source made visible beside its old name, so the photo is never only hidden.
    const auto placed = publish_copy(**copy, folder, destination, name, counters, aside->path);
    const auto back = put_back_visible(aside->path, source, aside_held);
    refusal += placed ? " (the copy stays at " + placed->string() + "; the original is "
                      : " (the copy failed: " + placed.error() + "; the original is ";
    if (back) {
        refusal += "at " + back->string() + ")";
    } else {
        note_hidden_left();
        refusal += "kept as " + aside->path.string() + ": " + io_error_text(back.error()) + ")";
    }
    return std::unexpected(std::move(refusal));
}

std::expected<fs::path, std::string> move_spare(const std::string& path, const fs::path& target_dir,
                                                const SpareGuard& guard, NameCounterMap& counters) {
    if (guard.empty()) return move_without_replacing(path, target_dir, final_component(path), counters);
    auto spare = open_regular_file(path);
    if (!spare) return std::unexpected(spare.error());
    return move_without_replacing(path, target_dir, final_component(path), counters, {},
                                  [&] { return kept_copy_refusal(*spare, guard); }, &*spare);
}

void move_files_chunk(std::span<const std::string> paths, const fs::path& target_dir,
                      const CallTargets& targets, NameCounterMap& counters, FileOpState& state) {
    ChunkOutcome outcome;
    for (const auto& path : paths) {
        const TargetCheck check = check_target(path, targets);
        if (check.state == TargetState::refused) {
            outcome.failures.push_back(failure_line(path, check.error));
        } else if (check.state == TargetState::ready) {
            if (auto moved = move_spare(path, target_dir, *check.guard, counters)) {
                outcome.handled.push_back(path);
                ++outcome.succeeded;
            } else {
                outcome.failures.push_back(failure_line(path, moved.error()));
            }
        }
        // A source that is gone is left alone: nothing moved, nothing failed, its row stays.
        state.processed.fetch_add(1);
    }
    merge_chunk(state, std::move(outcome));
}

}  // namespace dupliscope
