// What an ordinary user meets in a photo tree that is not all theirs: folders they may not change
// and twins they may not read. Root passes every permission check, so each call runs as an ordinary
// user; each refusal says its true reason and every file stays as it was.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/commands_file_actions.hpp"
#include "engine/file_ops/file_ops_targets.hpp"
#include "engine/file_ops/removal_record.hpp"
#include "file_actions_fixture.hpp"
#include "platform/trash.hpp"
#include "support/trash_home.hpp"

namespace dupliscope::testing {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class OrdinaryUser : public LibraryTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(fs::path(g_get_user_data_dir()), TrashHome::dir);
        // The folders and files of another user are made by root; the calls then run as another.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's folders";
        ::chmod(tmp_.path().c_str(), 0755);
    }
    void TearDown() override {
        give_to(TrashHome::dir, 0);
        fs::remove_all(TrashHome::dir / "Trash");
    }

    // A photo of `bytes` at `path`, its folder and the file given to their owners with their modes.
    fs::path photo(const fs::path& path, const std::string& bytes, unsigned folder_owner, mode_t folder_mode,
                   unsigned file_owner) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        ::chmod(path.c_str(), 0644);
        if (::geteuid() == 0) {
            (void)::lchown(path.c_str(), file_owner, file_owner);
            (void)::lchown(path.parent_path().c_str(), folder_owner, folder_owner);
        }
        ::chmod(path.parent_path().c_str(), folder_mode);
        return path;
    }

    // Runs delete_files on `paths` as the ordinary user; answers "null" or the error text.
    std::string delete_as_ordinary_user(const std::vector<std::string>& paths, bool permanent) {
        give_to(data_);
        give_to(TrashHome::dir);
        const auto answer = run_as_ordinary_user([&]() -> std::string {
            auto result = call(cmd_delete_files, tc_.ctx, {{"paths", paths}, {"permanent", permanent}});
            return result ? result->dump() : result.error();
        });
        give_to(data_, ::geteuid());
        EXPECT_TRUE(answer.has_value()) << "the ordinary user's run did not end well";
        return answer.value_or("");
    }

    bool nothing_hidden_or_recorded() const {
        for (const auto& entry : fs::recursive_directory_iterator(tmp_.path() / "photos"))
            if (entry.path().filename().string().starts_with(".dupliscope-")) return false;
        const fs::path records = data_ / kRemovalRecordsFolder;
        return !fs::exists(records) || fs::is_empty(records);
    }
};

// A recycle of spares in folders the user may not change (no write permission, root's folder,
// another user's file in a sticky folder) is refused for that reason, while a spare of the same
// disk in a folder of theirs goes to the trash in the same call.
TEST_F(OrdinaryUser, RecycleFromAFolderTheUserMayNotChangeSaysSo) {
    const unsigned me = kOrdinaryUser, root = 0;
    struct Case {
        const char* name;
        unsigned folder_owner;
        mode_t folder_mode;
        unsigned file_owner;
    };
    const std::vector<Case> refused{
        {"read-only", me, 0555, me}, {"roots", root, 0755, me}, {"sticky", root, 01777, root}};
    const fs::path photos = tmp_.path() / "photos";
    std::vector<std::string> paths;
    std::vector<fs::path> twins;
    for (const Case& c : refused) {
        const std::string bytes = std::string("bytes of ") + c.name;
        paths.push_back(
            photo(photos / c.name / "IMG_1.jpg", bytes, c.folder_owner, c.folder_mode, c.file_owner));
        twins.push_back(photo(photos / "twins" / (std::string(c.name) + ".jpg"), bytes, me, 0755, me));
        add_photo(paths.back(), c.name);
        add_photo(twins.back().string(), c.name);
    }
    const fs::path goes = photo(photos / "mine/IMG_2.jpg", "bytes of mine", me, 0755, me);
    const fs::path goes_twin = photo(photos / "twins/mine.jpg", "bytes of mine", me, 0755, me);
    add_photo(goes.string(), "mine");
    add_photo(goes_twin.string(), "mine");
    paths.push_back(goes.string());

    const auto answer = lines_of(delete_as_ordinary_user(paths, false));
    ASSERT_EQ(answer.size(), refused.size() + 1) << ::testing::PrintToString(answer);
    EXPECT_EQ(answer[0], "Some files failed:");
    for (size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(refused[i].name);
        EXPECT_TRUE(answer[i + 1].starts_with(paths[i] + ": " + kFolderRefusedText + " (")) << answer[i + 1];
        EXPECT_EQ(read_file(paths[i]), std::string("bytes of ") + refused[i].name);
        EXPECT_EQ(read_file(twins[i]), std::string("bytes of ") + refused[i].name);
        EXPECT_TRUE(has_row(paths[i]));
    }
    EXPECT_FALSE(fs::exists(goes));
    EXPECT_FALSE(has_row(goes.string()));
    EXPECT_EQ(read_file(TrashHome::dir / "Trash/files/IMG_2.jpg"), "bytes of mine");
    EXPECT_EQ(read_file(goes_twin), "bytes of mine");
    EXPECT_TRUE(nothing_hidden_or_recorded());
}

// A spare whose only twin the user may not read now stays, and the refusal names the twin and the
// read's error rather than a twin that differs.
TEST_F(OrdinaryUser, SpareWhoseTwinCannotBeReadNowStaysAndSaysWhy) {
    const fs::path photos = tmp_.path() / "photos";
    const fs::path spare = photo(photos / "mine/IMG_3.jpg", "bytes", kOrdinaryUser, 0755, kOrdinaryUser);
    const fs::path twin = photo(photos / "private/IMG_3.jpg", "bytes", 0, 0700, 0);
    add_photo(spare.string(), "h");
    add_photo(twin.string(), "h");
    for (const bool permanent : {true, false}) {
        SCOPED_TRACE(permanent ? "delete" : "recycle");
        EXPECT_EQ(delete_as_ordinary_user({spare.string()}, permanent),
                  "Some files failed:\n" + spare.string() + ": " +
                      twin_unreadable_text(twin.string(), "Permission denied (os error 13)"));
        EXPECT_EQ(read_file(spare), "bytes");
        EXPECT_EQ(read_file(twin), "bytes");
        EXPECT_TRUE(has_row(spare.string()));
        EXPECT_TRUE(nothing_hidden_or_recorded());
    }
}

}  // namespace
}  // namespace dupliscope::testing
