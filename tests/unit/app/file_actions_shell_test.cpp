#include <gtest/gtest.h>

#include "app/commands_file_actions.hpp"
#include "engine/file_ops/file_ops_shell.hpp"
#include "file_actions_fixture.hpp"

namespace dupliscope::testing {
namespace {

struct FakeLauncher {
    std::vector<std::string> uris;
    std::expected<void, std::string> answer;
    UriLauncher fn() {
        return [this](const std::string& uri) {
            uris.push_back(uri);
            return answer;
        };
    }
};

TEST(OpenFile, MissingPathIsAnErrorAndNothingIsLaunched) {
    TempDir tmp;
    FakeLauncher launcher;
    auto opened = open_file_at((tmp / "missing.jpg").string(), launcher.fn());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(launcher.uris.empty());

    // The command takes the same road (and so launches nothing here either).
    TestingContext tc(tmp.path());
    auto answer = call(cmd_open_file, tc.ctx, {{"path", (tmp / "missing.jpg").string()}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "No such file or directory (os error 2)");
}

TEST(OpenFile, FilesAndFoldersGoToTheDefaultApplication) {
    TempDir tmp;
    tmp.write("my photos/a #1.jpg", "");
    FakeLauncher launcher;
    ASSERT_TRUE(open_file_at((tmp / "my photos/a #1.jpg").string(), launcher.fn()));
    ASSERT_TRUE(open_file_at((tmp / "my photos").string(), launcher.fn()));
    const std::string base = "file://" + tmp.path().string();
    EXPECT_EQ(launcher.uris,
              (std::vector<std::string>{base + "/my%20photos/a%20%231.jpg", base + "/my%20photos"}));

    launcher.answer = std::unexpected("no application for this type");
    auto failed = open_file_at((tmp / "my photos").string(), launcher.fn());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "no application for this type");
}

}  // namespace
}  // namespace dupliscope::testing
