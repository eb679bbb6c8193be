#include "engine/file_ops/file_ops_move.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/os_file.hpp"

namespace dupliscope {

namespace fs = std::filesystem;

namespace {

bool exists_following_links(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Gives `from` the name `to` unless `to` names something already: 0 or the errno. File systems
// that do not know RENAME_NOREPLACE get a hard link and an unlink, which refuses to replace too.
int rename_without_replacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}

// A hidden file made for this copy alone in the target folder (O_EXCL), so a copy that is cut short
// never stands under a photo's name; removed again unless it was given its final name.
class TemporaryCopy {
  public:
    explicit TemporaryCopy(const fs::path& folder) {
        std::string pattern = (folder / kMoveTemporaryPrefix).string() + "XXXXXX";
        fd_ = UniqueFd(::mkostemp(pattern.data(), O_CLOEXEC));
        if (fd_)
            path_ = pattern;
        else
            error_ = errno;
    }
    ~TemporaryCopy() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    int error() const { return error_; }
    int fd() const { return fd_.get(); }
    const fs::path& path() const { return path_; }
    int close() { return ::close(fd_.release()) == 0 ? 0 : errno; }
    void keep() { path_.clear(); }

  private:
    UniqueFd fd_;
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

// Copies `source` into `folder` under `destination`, or the next free collision name: first into
// a temporary file that is flushed to disk with the source's permission bits and times, then
// renamed into place without replacing. Answers the final path or the error text; on failure
// nothing of the copy is left.
std::expected<fs::path, std::string> copy_into_place(const fs::path& source, const fs::path& folder,
                                                     fs::path destination, const std::string& name,
                                                     NameCounterMap& counters,
                                                     const CopyBlockHook& after_block) {
    // Regular files only, opened without blocking: a FIFO swapped in for the photo must not hang us.
    auto in = open_regular_file(source);
    if (!in) return std::unexpected(in.error());
    TemporaryCopy temp(folder);
    if (temp.error() != 0) return std::unexpected(io_error_text(temp.error()));
    if (const int error = copy_contents(in->fd.get(), temp.fd(), after_block); error != 0)
        return std::unexpected(io_error_text(error));
    const mode_t mode = in->info.st_mode & 07777;
    (void)::fchmod(temp.fd(), mode);
    const struct timespec times[2] = {in->info.st_atim, in->info.st_mtim};
    (void)::futimens(temp.fd(), times);
    if (::fsync(temp.fd()) != 0) return std::unexpected(io_error_text(errno));
    if (const int error = temp.close(); error != 0) return std::unexpected(io_error_text(error));
    for (;;) {
        const int error = rename_without_replacing(temp.path(), destination);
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
                                                            const CopyBlockHook& after_block) {
    fs::path destination = folder / name;
    if (exists_following_links(destination)) destination = counters.next_free(folder, name);

    // A rename that refuses to replace closes the gap between the check above and the move: a name
    // taken meanwhile just means the next number.
    for (;;) {
        const int error = rename_without_replacing(source, destination);
        if (error == 0) return destination;
        if (error == EXDEV) break;
        // Any other refusal (a source folder that may not change, for one) is this file's failure:
        // copying instead would leave a second copy behind.
        if (error != EEXIST) return std::unexpected(io_error_text(error));
        destination = counters.next_free(folder, name);
    }

    auto placed = copy_into_place(source, folder, destination, name, counters, after_block);
    if (!placed) return placed;
    if (::unlink(source.c_str()) != 0) return std::unexpected(io_error_text(errno));
    return placed;
}

void move_files_chunk(std::span<const std::string> paths, const fs::path& target_dir,
                      const CallTargets& targets, NameCounterMap& counters, FileOpState& state) {
    ChunkOutcome outcome;
    for (const auto& path : paths) {
        const TargetCheck check = check_target(path, targets);
        if (check.state == TargetState::refused) {
            outcome.failures.push_back(failure_line(path, check.error));
        } else if (check.state == TargetState::ready) {
            if (auto moved = move_without_replacing(path, target_dir, final_component(path), counters)) {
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
