// Two file actions at the same moment, each removing one of the two copies of a photo: each must
// see what the other did, so exactly one copy stays.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "app/commands_file_actions.hpp"
#include "engine/file_ops/file_ops_targets.hpp"
#include "file_actions_fixture.hpp"
#include "support/trash_home.hpp"

namespace dupliscope::testing {
namespace {

class FileActionsAtOnce : public LibraryTest {
  protected:
    void SetUp() override { ASSERT_EQ(fs::path(g_get_user_data_dir()), TrashHome::dir); }
    // The trash is shared by the whole test program; leave it as empty as it was found.
    void TearDown() override { fs::remove_all(TrashHome::dir / "Trash"); }

    // Both calls are released at once from their own threads, as two command tasks would be.
    std::pair<CommandResult, CommandResult> at_once(const Json& first, const Json& second) {
        std::barrier start(2);
        CommandResult a = Json(nullptr), b = Json(nullptr);
        std::jthread one([&] {
            start.arrive_and_wait();
            a = call(cmd_delete_files, tc_.ctx, first);
        });
        std::jthread two([&] {
            start.arrive_and_wait();
            b = call(cmd_delete_files, tc_.ctx, second);
        });
        one.join();
        two.join();
        return {std::move(a), std::move(b)};
    }
};

// Copies large enough that comparing them takes a while, so the two calls overlap for real.
TEST_F(FileActionsAtOnce, TwoCopiesRemovedAtTheSameMomentLeaveExactlyOne) {
    std::string bytes(24 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
    struct Case {
        const char* name;
        bool first_permanent, second_permanent;
    } cases[] = {{"delete and delete", true, true}, {"recycle and delete", false, true}};
    int round = 0;
    for (const auto& c : cases) {
        for (int repeat = 0; repeat < 3; ++repeat) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(repeat));
            const std::string dir = "r" + std::to_string(++round) + "/", hash = "h" + std::to_string(round);
            const auto a = tmp_.write(dir + "a.jpg", bytes).string();
            const auto b = tmp_.write(dir + "b.jpg", bytes).string();
            add_photo(a, hash);
            add_photo(b, hash);

            auto [first, second] = at_once({{"paths", Json::array({a})}, {"permanent", c.first_permanent}},
                                           {{"paths", Json::array({b})}, {"permanent", c.second_permanent}});

            ASSERT_NE(fs::exists(a), fs::exists(b)) << "exactly one copy must stay";
            const auto& kept = fs::exists(a) ? a : b;
            const auto& refused = fs::exists(a) ? first : second;
            const auto& done = fs::exists(a) ? second : first;
            EXPECT_TRUE(done.has_value()) << done.error();
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(refused.error(), "Some files failed:\n" + kept + ": " + kLastExactCopyText);
            EXPECT_TRUE(read_file(kept) == bytes);
            EXPECT_TRUE(has_row(kept));
            EXPECT_FALSE(has_row(kept == a ? b : a));
        }
    }
}

}  // namespace
}  // namespace dupliscope::testing
