// A step refused for a moment is tried again, a bounded while, and only when its refusal may pass:
// "busy" anywhere, an I/O error only on a network file system (here a share through smbnetfs).
#include "platform/busy_retry.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/os_file.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A step that answers each of `answers` in turn, then 0; counts its tries.
struct ScriptedStep {
    std::vector<int> answers;
    size_t tries = 0;
    int operator()() { return tries < answers.size() ? answers[tries++] : (++tries, 0); }
};

TEST(BusyRetry, OnlyARefusalThatMayPassIsTriedAgain) {
    TempDir tmp;
    const fs::path local = tmp.write("local.jpg", "x");
    fs::path on_share;
    const std::string server = (tmp.path() / "server").string(), at = (tmp.path() / "share").string();
    const std::string port = std::to_string(testing::free_port());
    const bool share = ::geteuid() == 0 && ::access("/dev/fuse", R_OK | W_OK) == 0 &&
                       std::system("(command -v smbd && command -v smbnetfs) >/dev/null 2>&1") == 0 &&
                       std::system((std::string(SMB_SHARE_SCRIPT) + " start " + server + " " + port + " " + at +
                                    " >/dev/null 2>&1")
                                       .c_str()) == 0;
    if (share) on_share = fs::path(at) / ("127.0.0.1:" + port) / "photos" / "shared.jpg";
    struct Case {
        const char* name;
        fs::path path;
        std::vector<int> answers;
        int answer;    // what the retry answers
        size_t tries;  // how often the step was run
    };
    std::vector<Case> cases{
        {"busy for a moment", local, {EBUSY, EBUSY}, 0, 3},
        {"gone", local, {ENOENT}, ENOENT, 1},
        {"a local disk's I/O error", local, {EIO}, EIO, 1},
        {"refused", local, {EACCES}, EACCES, 1},
    };
    if (share) {
        cases.push_back({"a share reconnecting", on_share, {EIO, ECONNRESET, ETIMEDOUT}, 0, 4});
        cases.push_back({"a share refusing", on_share, {EACCES}, EACCES, 1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedStep step{c.answers};
        EXPECT_EQ(retry_while_busy(c.path, std::ref(step)), c.answer);
        EXPECT_EQ(step.tries, c.tries);
    }
    if (share) (void)std::system((std::string(SMB_SHARE_SCRIPT) + " stop " + server + " " + at + " >/dev/null 2>&1").c_str());
    if (!share) GTEST_SKIP() << "the local cases passed; a share through smbnetfs cannot be had here";
}

// This process's own open file is let go of at the first "busy", before any wait.
TEST(BusyRetry, OwnOpenFileIsLetGoOfFirst) {
    TempDir tmp;
    const fs::path path = tmp.write("held.jpg", "x");
    UniqueFd held(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    size_t tries = 0;
    const LetGoOnBusy let_go([&] {
        const bool open = static_cast<bool>(held);
        held = UniqueFd();
        return open;
    });
    EXPECT_EQ(retry_while_busy(path, [&] { return ++tries, held ? EBUSY : 0; }), 0);
    EXPECT_EQ(tries, 2u);
}

// A file that stays busy (a mount point: the kernel answers EBUSY for as long as it is mounted on)
// is reported once the wait is over, with the refusal.
TEST(BusyRetry, AFileThatStaysBusyIsReported) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TempDir tmp;
    const fs::path covered = tmp.write("covered.jpg", "under"), over = tmp.write("over.jpg", "over");
    ASSERT_EQ(::mount(over.c_str(), covered.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    size_t tries = 0;
    EXPECT_EQ(retry_while_busy(covered, [&] { return ++tries, ::unlink(covered.c_str()) == 0 ? 0 : errno; }), EBUSY);
    EXPECT_GT(tries, 2u);
    (void)::umount2(covered.c_str(), MNT_DETACH);
    EXPECT_EQ(testing::read_file(covered), "under");
}

}  // namespace
}  // namespace dupliscope
