#pragma once
// Helpers shared by the unit tests: a temporary folder, an event recorder and a command context.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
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

// The user a test that needs an ordinary user becomes when it runs as root: root passes every
// permission check, so what permissions refuse can only be seen as someone else.
inline constexpr unsigned kOrdinaryUser = 65534;

// Runs `work` in a forked child as kOrdinaryUser (its group too) when this process is root, as
// itself otherwise, and answers the text `work` answered; nothing when the child could not become
// that user or did not end normally.
std::optional<std::string> run_as_ordinary_user(const std::function<std::string()>& work);

// Gives `path` and everything under it (links themselves, not followed) to `uid`:`uid` when this
// process is root; otherwise everything is the test's user's already.
void give_to(const std::filesystem::path& path, unsigned uid = kOrdinaryUser);

}  // namespace dupliscope::testing
