#include "app/file_ops_move.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace dupliscope {

namespace fs = std::filesystem;

namespace {

bool exists_following_links(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

enum class CopyStatus { copied, target_exists, failed };

struct CopyResult {
    CopyStatus status;
    int error = 0;
};

// Copies `source` to `target`, which must not exist yet: O_EXCL makes the creation itself the
// claim of the name, so neither another worker nor another process can be overwritten. The copy
// keeps the source's permission bits and times and is on disk before this returns.
CopyResult copy_to_new_file(const fs::path& source, const fs::path& target) {
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return {CopyStatus::failed, errno};
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return {CopyStatus::failed, errno};

    const mode_t mode = st.st_mode & 07777;
    FileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (out.get() < 0) return {errno == EEXIST ? CopyStatus::target_exists : CopyStatus::failed, errno};

    auto fail = [&](int error) {
        ::close(out.release());
        ::unlink(target.c_str());  // ours: created above with O_EXCL
        return CopyResult{CopyStatus::failed, error};
    };

    std::vector<char> buffer(1 << 18);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (got == 0) break;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put =
                ::write(out.get(), buffer.data() + written, static_cast<size_t>(got - written));
            if (put < 0) {
                if (errno == EINTR) continue;
                return fail(errno);
            }
            written += put;
        }
    }
    (void)::fchmod(out.get(), mode);  // the umask may have narrowed the creation mode
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(out.get(), times);
    if (::fsync(out.get()) != 0) return fail(errno);
    if (::close(out.release()) != 0) {
        const int error = errno;
        ::unlink(target.c_str());
        return {CopyStatus::failed, error};
    }
    // The new directory entry must be durable before the source goes.
    FileDescriptor dir(::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)::fsync(dir.get());
    return {CopyStatus::copied};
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
                                                            const std::string& name,
                                                            NameCounterMap& counters) {
    fs::path destination = folder / name;
    if (exists_following_links(destination)) destination = counters.next_free(folder, name);

    // renameat2 with RENAME_NOREPLACE fails with EEXIST instead of replacing, which closes the gap
    // between the check above and the rename: a name taken meanwhile just means the next number.
    for (;;) {
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
            return destination;
        if (errno != EEXIST) break;
        destination = counters.next_free(folder, name);
    }

    // Across file systems (or wherever the rename cannot be done) copy and remove; the rename's
    // own error is not what the user needs to see.
    for (;;) {
        const CopyResult copied = copy_to_new_file(source, destination);
        if (copied.status == CopyStatus::target_exists) {
            destination = counters.next_free(folder, name);
            continue;
        }
        if (copied.status == CopyStatus::failed) return std::unexpected(io_error_text(copied.error));
        break;
    }
    if (::unlink(source.c_str()) != 0) return std::unexpected(io_error_text(errno));
    return destination;
}

void move_files_chunk(std::span<const std::string> paths, const fs::path& target_dir,
                      NameCounterMap& counters, FileOpState& state) {
    ChunkOutcome outcome;
    for (const auto& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            if (auto moved = move_without_replacing(path, target_dir, final_component(path), counters)) {
                outcome.handled.push_back(path);
                ++outcome.succeeded;
            } else {
                outcome.failures.push_back(failure_line(path, moved.error()));
            }
        }
        state.processed.fetch_add(1);
    }
    merge_chunk(state, std::move(outcome));
}

}  // namespace dupliscope
