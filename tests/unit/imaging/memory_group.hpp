#pragma once
// A memory control group of a test's own, made below this process's group with a limit of its
// own, for a forked child to enter; removed when done. The machine may not allow one (no memory
// controller that this user may write, cgroup v2 without the memory controller delegated): the
// group is then not made, and why not is told.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/imaging/memory_figures.hpp"

namespace dupliscope::testing {

class TestMemoryGroup {
  public:
    explicit TestMemoryGroup(uint64_t limit) {
        const std::string own_groups = text_of("/proc/self/cgroup");
        const std::string mountinfo = text_of("/proc/self/mountinfo");
        static std::atomic<int> made{0};
        const std::string name =
            "dupliscope-test-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
        for (const auto& place : imaging::memory_group_places(own_groups, mountinfo)) {
            const std::filesystem::path dir = place.group / name;
            if (::mkdir(dir.c_str(), 0755) != 0) {
                why_not_ += "cannot make " + dir.string() + ": " + std::strerror(errno) + "; ";
                continue;
            }
            if (!write(dir / (place.unified ? "memory.max" : "memory.limit_in_bytes"),
                       std::to_string(limit))) {
                why_not_ +=
                    "cannot set the memory limit of " + dir.string() + ": " + std::strerror(errno) + "; ";
                ::rmdir(dir.c_str());
                continue;
            }
            dir_ = dir;
            return;
        }
        if (why_not_.empty()) why_not_ = "this process is in no memory control group that can be found";
    }
    // Removed once its last process has left it (a process that ended is gone from it once reaped).
    ~TestMemoryGroup() {
        if (dir_.empty()) return;
        for (int tries = 0; tries < 200 && !text_of((dir_ / "cgroup.procs").c_str()).empty(); ++tries)
            ::usleep(50'000);
        ::rmdir(dir_.c_str());
    }
    TestMemoryGroup(const TestMemoryGroup&) = delete;
    TestMemoryGroup& operator=(const TestMemoryGroup&) = delete;

    bool made() const { return !dir_.empty(); }
    const std::string& why_not() const { return why_not_; }
    // Moves the calling process into the group.
    bool enter() const { return write(dir_ / "cgroup.procs", std::to_string(::getpid())); }

  private:
    static std::string text_of(const char* path) {
        std::string text;
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        return text;
    }
    static bool write(const std::filesystem::path& path, const std::string& value) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool written = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
        ::close(fd);
        return written;
    }

    std::filesystem::path dir_;
    std::string why_not_;
};

}  // namespace dupliscope::testing
