// Commands that read photos answer a cancel at once while a read of a stalled share blocks: the
// share is a real FUSE mount whose file reads wait as long as a control file exists.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "app/commands_hashing.hpp"
#include "app/commands_scan.hpp"
#include "app/testing_context.hpp"
#include "app/cancellable_run.hpp"
#include "engine/core/scan_cancel.hpp"
#include "engine/database/photo_queries.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr long kFuseSuperMagic = 0x65735546;
constexpr int kPhotos = 40;  // more than the pool has threads, so every thread meets a stalled read

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool is_fuse_mount(const fs::path& path) {
    struct statfs info {};
    return ::statfs(path.c_str(), &info) == 0 && info.f_type == kFuseSuperMagic;
}

#ifdef STALLING_FS_PATH
// The share: `source` served read-only at `mount`; its file reads wait while `control` exists.
class StalledShare {
  public:
    StalledShare(fs::path source, fs::path control, fs::path mount)
        : control_(std::move(control)), mount_(std::move(mount)) {
        fs::create_directories(mount_);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(STALLING_FS_PATH, STALLING_FS_PATH, source.c_str(), control_.c_str(), mount_.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        mounted_ = pid_ > 0 && wait_until([&] { return is_fuse_mount(mount_); }, 5s);
    }
    ~StalledShare() {
        release();
        if (mounted_ && std::system(("fusermount3 -u " + mount_.string() + " 2>/dev/null").c_str()) != 0)
            std::system(("fusermount3 -uz " + mount_.string()).c_str());
        if (pid_ > 0) {
            if (!wait_until([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5s)) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
    }
    bool mounted() const { return mounted_; }
    void stall() const { std::ofstream{control_}; }
    void release() const { fs::remove(control_); }

  private:
    fs::path control_;
    fs::path mount_;
    pid_t pid_ = -1;
    bool mounted_ = false;
};
#else
struct StalledShare {
    StalledShare(fs::path, fs::path, fs::path) {}
    bool mounted() const { return false; }
    void stall() const {}
    void release() const {}
};
#endif

class StalledShareCommands : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef STALLING_FS_PATH
        GTEST_SKIP() << "built without libfuse3, so without the stalling share";
#else
        if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse";
        fs::create_directories(dir / "data");
        for (int i = 0; i < kPhotos; ++i) dir.write("source/p" + std::to_string(i) + ".jpg", std::string(4096, 'x'));
        for (int i = 0; i < 3; ++i) dir.write("local/q" + std::to_string(i) + ".jpg", std::string(4096, 'y'));
        share.emplace(dir / "source", dir / "stall", dir / "share");
        if (!share->mounted()) GTEST_SKIP() << "the FUSE share could not be mounted here";
        set_scan_cancelled(false);
#endif
    }
    void TearDown() override { set_scan_cancelled(false); }

    CommandResult scan(const fs::path& folder) {
        return cmd_scan_folders(Json{{"folders", Json::array({folder.string()})}}, t.ctx);
    }
    CommandResult hash(bool similar) { return cmd_compute_hashes(Json{{"similarityNeeded", similar}}, t.ctx); }
    std::vector<std::string> stored_under(const fs::path& folder) {
        auto db = open_library(t.ctx);
        EXPECT_TRUE(db.has_value());
        return db ? get_paths_under_folder(*db, folder.string()).value_or(std::vector<std::string>{})
                  : std::vector<std::string>{};
    }
    size_t unhashed(bool similar) {
        auto db = open_library(t.ctx);
        EXPECT_TRUE(db.has_value());
        return db ? get_unhashed_paths(*db, similar).value_or(std::vector<std::string>{}).size() : 0;
    }

    // Runs `command` against the stalled share, cancels it once it has blocked for a while, and
    // answers how long the cancel took to be answered. The reads stay stalled afterwards.
    Clock::duration cancel_while_stalled(const std::function<CommandResult()>& command) {
        share->stall();
        auto running = std::async(std::launch::async, command);
        // Still blocked after a while: the reads really stall.
        EXPECT_EQ(running.wait_for(1500ms), std::future_status::timeout);
        const auto cancelled_at = Clock::now();
        set_scan_cancelled(true);
        const bool answered = running.wait_for(10s) == std::future_status::ready;
        const auto took = Clock::now() - cancelled_at;
        if (!answered) share->release();  // or the test would hang on the command
        const auto answer = running.get();
        EXPECT_EQ(answer.has_value() ? std::string("an answer") : answer.error(), "CANCELLED");
        std::printf("cancel answered in %.0f ms\n", std::chrono::duration<double, std::milli>(took).count());
        return took;
    }

    // Lets the stalled reads end and waits for the work left behind to end with them.
    void release_and_let_the_stuck_work_end() {
        const size_t events = t.emitter.events().size();
        share->release();
        EXPECT_TRUE(wait_until([] { return abandoned_runs() == 0; }, 20s));
        EXPECT_EQ(t.emitter.events().size(), events) << "an event after the answer";
    }

    testing::TempDir dir;
    TestingContext t{dir / "data"};
    std::optional<StalledShare> share;  // unmounted before the folders are removed
};

TEST_F(StalledShareCommands, AScanIsCancelledAtOnceAndTheNextScanRunsWhileReadsStayBlocked) {
    const auto took = cancel_while_stalled([&] { return scan(dir / "share"); });
    EXPECT_LT(took, 3s);

    // The reads of the cancelled scan are still blocked: another scan runs meanwhile.
    const auto next = scan(dir / "local");
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ((*next)["images_found"], 3);

    release_and_let_the_stuck_work_end();
    EXPECT_TRUE(stored_under(dir / "share").empty());
    EXPECT_EQ(stored_under(dir / "local").size(), 3u);
}

TEST_F(StalledShareCommands, HashingIsCancelledAtOnceInBothModesAndStoresNothingAfterIt) {
    ASSERT_TRUE(scan(dir / "share").has_value());
    for (const bool similar : {false, true}) {
        SCOPED_TRACE(similar ? "similar" : "exact");
        set_scan_cancelled(false);
        const auto took = cancel_while_stalled([&] { return hash(similar); });
        EXPECT_LT(took, 3s);
        release_and_let_the_stuck_work_end();
        EXPECT_EQ(unhashed(similar), static_cast<size_t>(kPhotos));
    }
    // With the share answering again, hashing works and sees every photo.
    set_scan_cancelled(false);
    const auto hashed = hash(false);
    ASSERT_TRUE(hashed.has_value()) << hashed.error();
    EXPECT_EQ(unhashed(false), 0u);
}

}  // namespace
}  // namespace dupliscope
