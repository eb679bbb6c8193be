#pragma once
// Fuzz inputs as files, for readers that take a path: one private folder per process (under
// TMPDIR, else in memory when /dev/shm exists; libFuzzer may end without running destructors, so
// scripts/fuzz gives each run a TMPDIR of its own and removes it), and names that all point at the one file
// of the current input, so a single write serves every extension a reader dispatches on.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace dupliscope::fuzz {

class InputFiles {
  public:
    // `names` become hard links to the input file, e.g. {"in.jpg", "in.nef"}.
    explicit InputFiles(const std::vector<std::string>& names) {
        const char* tmp = getenv("TMPDIR");
        const std::string base = tmp != nullptr && *tmp != '\0'  ? tmp
                                 : access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                                 : "/tmp";
        std::string pattern = base + "/dupliscope-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) abort();
        folder_ = pattern;
        file_ = folder_ + "/input";
        write({});
        for (const auto& name : names) {
            paths_.push_back(folder_ + "/" + name);
            if (link(file_.c_str(), paths_.back().c_str()) != 0) abort();
        }
    }
    ~InputFiles() {
        for (const auto& p : paths_) unlink(p.c_str());
        unlink(file_.c_str());
        rmdir(folder_.c_str());
    }
    InputFiles(const InputFiles&) = delete;
    InputFiles& operator=(const InputFiles&) = delete;

    // Rewrites the one file in place, so every link sees the new bytes.
    void write(std::span<const uint8_t> bytes) const {
        const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) abort();
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) abort();
            done += static_cast<size_t>(n);
        }
        close(fd);
    }

    const std::string& folder() const { return folder_; }
    const std::vector<std::string>& paths() const { return paths_; }

  private:
    std::string folder_;
    std::string file_;
    std::vector<std::string> paths_;
};

}  // namespace dupliscope::fuzz
