#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/commands_file_actions.hpp"
#include "app/file_ops_progress.hpp"
#include "file_actions_fixture.hpp"

namespace dupliscope::testing {
namespace {

TEST(FileOpChunks, SlicesOfFiftyInListOrder) {
    std::vector<std::string> paths(120);
    for (size_t i = 0; i < paths.size(); ++i) paths[i] = std::to_string(i);
    std::mutex mutex;
    std::vector<std::pair<size_t, size_t>> slices;  // first index, length
    run_in_chunks(paths, [&](std::span<const std::string> chunk) {
        std::lock_guard lock(mutex);
        slices.emplace_back(std::stoul(chunk.front()), chunk.size());
        for (size_t i = 1; i < chunk.size(); ++i) EXPECT_EQ(std::stoul(chunk[i]), std::stoul(chunk[0]) + i);
    });
    std::sort(slices.begin(), slices.end());
    EXPECT_EQ(slices, (std::vector<std::pair<size_t, size_t>>{{0, 50}, {50, 50}, {100, 20}}));
}

// The reporter on its own, with workers slow enough for several polls.
TEST(FileOpProgressReporter, CountsRiseAndOnlyChangesAreSent) {
    RecordingEmitter emitter;
    CommandContext ctx{emitter, nullptr, {}};
    FileOpState state;
    std::vector<std::string> paths(200, "p");
    {
        ProgressReporter reporter(ctx, FileAction::move_files, state, paths.size());
        run_in_chunks(paths, [&](std::span<const std::string> chunk) {
            for (size_t i = 0; i < chunk.size(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
                state.processed.fetch_add(1);
            }
        });
        state.done.store(true);
        reporter.stop();
    }
    const auto events = emitter.events();
    ASSERT_GE(events.size(), 2u);
    uint64_t last = 0;
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "file-op-progress");
        const uint64_t n = e.payload["processed"];
        EXPECT_GT(n, last);  // never 0, never repeated, never falling
        EXPECT_LE(n, 200u);
        EXPECT_EQ(e.payload["total"], 200);
        EXPECT_EQ(e.payload["current_file"], "Moving " + std::to_string(n) + " files...");
        last = n;
    }
}

class FileOpEvents : public LibraryTest {};

TEST_F(FileOpEvents, FinalProgressThenCompleteThenTheAnswer) {
    Json paths = Json::array();
    std::vector<std::string> rows;
    for (int i = 0; i < 130; ++i) rows.push_back(tmp_.write("f/" + std::to_string(i), "x").string());
    add_photos(rows);
    for (const auto& path : rows) paths.push_back(path);
    auto answer = call(cmd_delete_files, tc_.ctx, {{"paths", paths}, {"permanent", true}});
    // The answer exists only once the command has returned, after every event it sent.
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto events = tc_.emitter.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().name, "file-op-complete");
    EXPECT_EQ(events[events.size() - 2].payload.dump(),
              R"({"processed":130,"total":130,"current_file":"Processing 130 files..."})");
    uint64_t last = 0;
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].name, "file-op-progress");
        EXPECT_GE(events[i].payload["processed"].get<uint64_t>(), last);
        last = events[i].payload["processed"];
    }
}

}  // namespace
}  // namespace dupliscope::testing
