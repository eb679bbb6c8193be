// A spare that cannot get its name back never ends up hidden, and what a run killed midway left
// under hidden names is put right by the next one: every photo visible exactly once, or removed
// as asked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "app/commands_file_actions.hpp"
#include "engine/file_ops/file_ops_move.hpp"
#include "engine/file_ops/file_ops_targets.hpp"
#include "engine/file_ops/removal_record.hpp"
#include "engine/file_ops/spare_removal.hpp"
#include "file_actions_fixture.hpp"
#include "support/trash_home.hpp"

namespace dupliscope::testing {
namespace {

std::vector<std::string> hidden_in(const fs::path& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(".")) out.push_back(name);
    }
    return out;
}

GroupMembers members(std::vector<std::string> paths) {
    return std::make_shared<const std::vector<std::string>>(std::move(paths));
}

// Gives a new file the name `name` in `folder` the moment the file of that name leaves it, as
// another program saving into the folder would.
class NameTaker {
  public:
    NameTaker(const fs::path& folder, std::string name, std::string bytes)
        : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        watching_ = fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM) >= 0;
        thread_ = std::thread([this, path = folder / name, name, bytes = std::move(bytes)] {
            alignas(struct inotify_event) char buffer[4096];
            while (!stop_) {
                pollfd ready{fd_, POLLIN, 0};
                if (::poll(&ready, 1, 20) <= 0) continue;
                const ssize_t got = ::read(fd_, buffer, sizeof buffer);
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                    if (event->len > 0 && name == event->name) {
                        std::ofstream(path, std::ios::binary) << bytes;
                        return;
                    }
                    at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
                }
            }
        });
    }
    ~NameTaker() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool watching() const { return watching_; }

  private:
    int fd_;
    bool watching_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class InterruptedRemoval : public LibraryTest {
  protected:
    void TearDown() override { fs::remove_all(TrashHome::dir / "Trash"); }
    fs::path records() const { return data_ / kRemovalRecordsFolder; }
};

// The partner vanished while the spare was away and a new file took the spare's name: the spare
// comes back visible beside it, and a move keeps its finished copy. The text says where both are.
TEST_F(InterruptedRemoval, SpareWhoseNameWasTakenStaysVisible) {
    const fs::path src = tmp_.path() / "src";
    // Delete: the partner differs in its last byte only, so the check that refuses takes long
    // enough for the new file to arrive first.
    const std::string bytes(24 << 20, 's');
    const auto spare = tmp_.write("src/b.jpg", bytes);
    const auto twin = tmp_.write("twin/b.jpg", bytes.substr(1) + "t");
    SpareGuard guard;
    guard.exact = members({twin.string()});
    {
        NameTaker taker(src, "b.jpg", "new b");
        ASSERT_TRUE(taker.watching());
        auto removed = delete_spare(spare.string(), guard);
        ASSERT_FALSE(removed.has_value());
        EXPECT_EQ(removed.error(), std::string(kLastExactCopyText) + " (kept as " +
                                       (src / "b_1.jpg").string() + ": its name was taken meanwhile)");
    }
    EXPECT_EQ(read_file(src / "b.jpg"), "new b");
    EXPECT_EQ(read_file(src / "b_1.jpg"), bytes);
    EXPECT_TRUE(hidden_in(src).empty());

    // Move across file systems: the check refuses once the copy is made and the name is taken.
    const fs::path target = tmp_.path() / "target";
    TmpfsMount mount(target);
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    const auto a = tmp_.write("src/a.jpg", "photo a");
    NameCounterMap counters;
    auto moved = move_without_replacing(a, target, "a.jpg", counters, {}, [&] {
        std::ofstream(a, std::ios::binary) << "new a";
        return std::string(kLastExactCopyText);
    });
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), std::string(kLastExactCopyText) + " (the copy stays at " +
                                 (target / "a.jpg").string() + "; the original is at " +
                                 (src / "a_1.jpg").string() + ")");
    EXPECT_EQ(read_file(target / "a.jpg"), "photo a");
    EXPECT_EQ(read_file(src / "a_1.jpg"), "photo a");
    EXPECT_EQ(read_file(a), "new a");
    EXPECT_TRUE(hidden_in(src).empty());
    EXPECT_TRUE(hidden_in(target).empty());
}

// Runs killed at random moments while their spares leave, then the recovery: each spare is
// visible exactly once (in its folder, the trash or the target) or gone as asked, with its bytes,
// each kept photo is untouched, and nothing hidden and no record is left.
TEST_F(InterruptedRemoval, KilledRunsLeaveNothingHidden) {
    const fs::path target = tmp_.path() / "target";
    TmpfsMount mount(target, "64m");
    if (!mount.ok()) std::cerr << "moves are left out: " << mount.why() << "\n";
        // Sanitized builds run the removals about fifty times slower: fewer files keep the test short.
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kSmall = 250, kLarge = 3;
#else
    constexpr int kSmall = 1500, kLarge = 3;
#endif
    std::mt19937 random(12345);
    const Action actions[] = {Action::remove, Action::recycle, Action::move_across};
    int round = 0;
    for (const Action action : actions) {
        if (action == Action::move_across && !mount.ok()) continue;
        for (int repeat = 0; repeat < 2; ++repeat, ++round) {
            SCOPED_TRACE(std::string(action_name(action)) + " round " + std::to_string(round));
            const fs::path dir = tmp_.path() / ("round" + std::to_string(round));
            const fs::path spares = dir / "spare", kept = dir / "keep";
            fs::create_directories(spares);
            fs::create_directories(kept);
            std::map<std::string, std::string> bytes_of;  // spare name -> its bytes
            std::string rows = "BEGIN;";
            Json paths = Json::array();
            for (int i = 0; i < kSmall + kLarge; ++i) {
                // The large ones sit in the middle of the list, so that kills land inside copies too.
                const bool large = i >= kSmall / 2 && i < kSmall / 2 + kLarge;
                std::string bytes = "photo " + std::to_string(round) + "/" + std::to_string(i) + " ";
                bytes.resize(large ? (6 << 20) : 512, static_cast<char>('a' + i % 26));
                const std::string name = "p" + std::to_string(i) + ".jpg";
                std::ofstream(spares / name, std::ios::binary) << bytes;
                std::ofstream(kept / name, std::ios::binary) << bytes;
                const std::string hash = quoted("r" + std::to_string(round) + "h" + std::to_string(i));
                for (const auto& path : {(spares / name).string(), (kept / name).string()})
                    rows += "INSERT INTO photos (path, name, size, width, height, file_hash) VALUES (" +
                            quoted(path) + ", " + quoted(name) + ", 1, 4, 3, " + hash + ");";
                paths.push_back((spares / name).string());
                bytes_of[name] = std::move(bytes);
            }
            sql(rows + "COMMIT;");
            for (const auto& entry : fs::directory_iterator(target)) fs::remove_all(entry.path());

            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (action == Action::move_across)
                    (void)call(cmd_move_files, tc_.ctx, {{"paths", paths}, {"targetDir", target.string()}});
                else
                    (void)call(cmd_delete_files, tc_.ctx,
                               {{"paths", paths}, {"permanent", action == Action::remove}});
                ::_exit(0);
            }
            // Killed once a spare picked at random has left its name (the list goes roughly in order),
            // or when the run ends first.
            const size_t leave = random() % (kSmall + kLarge);
            const fs::path watched = spares / ("p" + std::to_string(leave) + ".jpg");
            const auto end = testing::kill_once_gone(child, watched);
            ASSERT_NE(end, testing::ChildEnd::lost);
            const size_t hidden_before = hidden_in(spares).size() + hidden_in(target).size();

            recover_interrupted_actions(tc_.ctx);

            // Where each spare's bytes are now.
            std::map<std::string, int> seen;
            auto count_in = [&](const fs::path& folder) {
                if (!fs::exists(folder)) return;
                for (const auto& entry : fs::directory_iterator(folder)) {
                    const auto name = entry.path().filename().string();
                    const auto it = bytes_of.find(name);
                    ASSERT_NE(it, bytes_of.end()) << "unexpected " << entry.path();
                    EXPECT_EQ(read_file(entry.path()), it->second) << entry.path();
                    ++seen[name];
                }
            };
            count_in(spares);
            if (action == Action::move_across) count_in(target);
            if (action == Action::recycle) count_in(TrashHome::dir / "Trash" / "files");
            size_t gone = 0;
            for (const auto& [name, bytes] : bytes_of) {
                EXPECT_EQ(read_file(kept / name), bytes) << name;
                const int times = seen[name];
                if (action == Action::remove) {
                    EXPECT_LE(times, 1) << name;
                    gone += times == 0;
                } else {
                    EXPECT_EQ(times, 1) << name;
                }
            }
            EXPECT_TRUE(hidden_in(spares).empty()) << hidden_in(spares).size() << " hidden";
            EXPECT_TRUE(hidden_in(kept).empty());
            EXPECT_TRUE(hidden_in(target).empty());
            EXPECT_TRUE(!fs::exists(records()) || fs::is_empty(records()));
            std::cerr << action_name(action) << ": killed "
                      << (end == testing::ChildEnd::killed ? "midway" : "after the end") << " after p" << leave
                      << " left, " << hidden_before << " hidden then, " << gone << " deleted\n";
            fs::remove_all(TrashHome::dir / "Trash");
            sql("DELETE FROM photos");
        }
    }
}

}  // namespace
}  // namespace dupliscope::testing
