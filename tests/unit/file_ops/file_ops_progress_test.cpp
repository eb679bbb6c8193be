/*
 * Checks how a path list is split into chunks, and how a reporter turns a counter shared with the
 * workers into progress messages. The callbacks collect what they see under a mutex, as they may
 * run on several threads; the results are examined once the work is over.
 */
#include "engine/file_ops/file_ops_progress.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_ops/file_ops.hpp"

namespace dupliscope {
namespace {

TEST(FileOpChunks, SlicesOfFiftyInListOrder) {
    std::vector<std::string> paths(120);
    // Each path is its own index, so a chunk's first entry tells where its slice began.
    for (size_t i = 0; i < paths.size(); ++i) paths[i] = std::to_string(i);
    std::mutex mutex;
    std::vector<std::pair<size_t, size_t>> slices;  // first index, length
    run_in_chunks(paths, [&](std::span<const std::string> chunk) {
        std::lock_guard lock(mutex);
        slices.emplace_back(std::stoul(chunk.front()), chunk.size());
        for (size_t i = 1; i < chunk.size(); ++i) EXPECT_EQ(std::stoul(chunk[i]), std::stoul(chunk[0]) + i);
    });
    // Chunks may finish in any order, so they are sorted by first index before comparing.
    std::sort(slices.begin(), slices.end());
    EXPECT_EQ(slices, (std::vector<std::pair<size_t, size_t>>{{0, 50}, {50, 50}, {100, 20}}));
}

// The reporter on its own, with workers slow enough for several polls.
TEST(FileOpProgressReporter, CountsRiseAndOnlyChangesAreSent) {
    std::mutex mutex;
    std::vector<FileOpProgress> reported;
    FileOpState state;
    std::vector<std::string> paths(200, "p");
    {
        ProgressReporter reporter(
            [&](const FileOpProgress& p) {
                std::lock_guard lock(mutex);
                reported.push_back(p);
            },
            FileAction::move_files, state, paths.size());
        run_in_chunks(paths, [&](std::span<const std::string> chunk) {
            for (size_t i = 0; i < chunk.size(); ++i) {
                // 200 paths make four chunks of at least 150 ms each, which leaves time for
                // reports even when all four run at once.
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
                state.processed.fetch_add(1);
            }
        });
        // Set only after the workers have returned; the checks below read the reports without the
        // mutex, so no callback may come after stop().
        state.done.store(true);
        reporter.stop();
    }
    // With strictly rising counts, two reports mean one went out before all 200 were done.
    ASSERT_GE(reported.size(), 2u);
    uint64_t last = 0;
    for (const auto& p : reported) {
        const uint64_t n = p.processed;
        EXPECT_GT(n, last);  // never 0, never repeated, never falling
        EXPECT_LE(n, 200u);
        EXPECT_EQ(p.total, 200u);
        EXPECT_EQ(p.current_file, "Moving " + std::to_string(n) + " files...");
        last = n;
    }
}

}  // namespace
}  // namespace dupliscope
