#pragma once
// Helpers shared by the unit tests: a temporary folder, an event recorder and a command context.
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/json.hpp"

namespace dupliscope::testing {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Writes `bytes` to a file under the folder (creating its parent folders) and answers its path.
    std::filesystem::path write(const std::string& relative, const std::string& bytes) const;

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// Waits until the child process `child` ends or `watched` has left its name, and kills the child
// with SIGKILL in the second case: a run stopped at a point picked by the test.
enum class ChildEnd { ended, killed, lost };
ChildEnd kill_once_gone(int child, const std::filesystem::path& watched);

// A port on 127.0.0.1 that nothing listens on now (0 when none could be had).
int free_port();

}  // namespace dupliscope::testing
