/*
 * Permanently deletes 130 files through the command, then checks the recorded events: progress
 * counts that do not fall, ending at 130 of 130, and a completion event last.
 */
#include <gtest/gtest.h>

#include "app/commands_file_actions.hpp"
#include "file_actions_fixture.hpp"

namespace dupliscope::testing {
namespace {

class FileOpEvents : public LibraryTest {};

TEST_F(FileOpEvents, FinalProgressThenCompleteThenTheAnswer) {
    Json paths = Json::array();
    std::vector<std::string> rows;
    for (int i = 0; i < 130; ++i) rows.push_back(tmp_.write("f/" + std::to_string(i) + ".jpg", "x").string());
    add_photos(rows);
    for (const auto& path : rows) paths.push_back(path);
    auto answer = call(cmd_delete_files, tc_.ctx, {{"paths", paths}, {"permanent", true}});
    // The answer exists only once the command has returned, after every event it sent.
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto events = tc_.emitter.events();
    // Stops the test on a shorter list, because the unsigned size() - 2 below would wrap around.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().name, "file-op-complete");
    EXPECT_EQ(events[events.size() - 2].payload.dump(),
              R"({"processed":130,"total":130,"current_file":"Processing 130 files..."})");
    uint64_t last = 0;
    // Leaves out the closing completion event: with three events, only 0 and 1 must be progress.
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].name, "file-op-progress");
        // Equal counts pass; only a drop fails.
        EXPECT_GE(events[i].payload["processed"].get<uint64_t>(), last);
        last = events[i].payload["processed"];
    }
}

}  // namespace
}  // namespace dupliscope::testing
