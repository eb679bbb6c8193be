// One file under two names is no copy of itself: an overlay view of a folder, and a folder
// bind-mounted over its twin after the scan. The mounts are real; each is undone at the test's end.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "app/commands_file_actions.hpp"
#include "engine/file_ops/file_ops_targets.hpp"
#include "file_actions_fixture.hpp"
#include "support/trash_home.hpp"

namespace dupliscope::testing {
namespace {

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

size_t entries_in(const fs::path& folder) { return fs::exists(folder) ? names_in(folder).size() : 0; }

ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class SameFileTwice : public LibraryTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(fs::path(g_get_user_data_dir()), TrashHome::dir);
        if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    }
    void TearDown() override { mounts_.clear(); }  // unmount before the temp folder goes

    bool mounted(TestMount mount) {
        const bool ok = mount.ok();
        if (!ok) why_ = mount.why();
        mounts_.push_back(std::move(mount));
        return ok;
    }
    fs::path target() const { return tmp_.path() / "target"; }
    fs::path other_target() const { return tmp_.path() / "tmpfs-target"; }

    CommandResult act(Action action, const std::string& path) {
        const Json paths = Json::array({path});
        if (action == Action::move || action == Action::move_across) {
            const auto folder = action == Action::move ? target() : other_target();
            return call(cmd_move_files, tc_.ctx, {{"paths", paths}, {"targetDir", folder.string()}});
        }
        return call(cmd_delete_files, tc_.ctx, {{"paths", paths}, {"permanent", action == Action::remove}});
    }
    // Acts on `spare` with each action and checks that it was refused as the last copy and that
    // nothing was left anywhere: the photo under its own name and inode, no hidden name beside it,
    // nothing in the trash or the targets.
    void expect_every_action_refused(const std::string& spare, const std::string& bytes) {
        TmpfsMount across(other_target());
        if (!across.ok()) GTEST_SKIP() << across.why();
        const auto folder = fs::path(spare).parent_path();
        const auto names = names_in(folder);
        const ino_t inode = inode_of(spare);
        const auto trash_files = TrashHome::dir / "Trash/files", trash_info = TrashHome::dir / "Trash/info";
        const size_t trashed = entries_in(trash_files), infos = entries_in(trash_info);
        for (Action action : {Action::recycle, Action::remove, Action::move, Action::move_across}) {
            SCOPED_TRACE(action_name(action));
            auto answer = act(action, spare);
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), "Some files failed:\n" + spare + ": " + kLastExactCopyText);
            EXPECT_EQ(read_file(spare), bytes);
            EXPECT_EQ(inode_of(spare), inode);
            EXPECT_EQ(names_in(folder), names);
            EXPECT_TRUE(has_row(spare));
            EXPECT_EQ(entries_in(trash_files), trashed);
            EXPECT_EQ(entries_in(trash_info), infos);
            EXPECT_EQ(entries_in(target()), 0u);
            EXPECT_EQ(entries_in(other_target()), 0u);
        }
    }

    std::vector<TestMount> mounts_;
    std::string why_;
};

// lower/X.jpg and merged/X.jpg are one file: the overlay reports its own device, and its view of
// the name even outlives a rename below it, so only the file's link count gives it away.
TEST_F(SameFileTwice, OverlayViewIsNoCopy) {
    const auto root = tmp_.path() / "ovl";
    const auto lower = tmp_.write("ovl/lower/X.jpg", "only copy").string();
    if (!mounted(TestMount::overlay(root / "lower", root / "upper", root / "work", root / "merged")))
        GTEST_SKIP() << why_;
    const auto view = (root / "merged/X.jpg").string();
    ASSERT_EQ(read_file(view), "only copy");
    add_photo(lower, "h");
    add_photo(view, "h");

    expect_every_action_refused(lower, "only copy");
    EXPECT_EQ(read_file(view), "only copy");
}

// An overlay with metacopy=on copies only the metadata of a changed file up: the merged file has a
// link count of its own but still reads the lower file's bytes. It reports the lower file's inode
// number when both layers are on one disk; with xino=on across two disks only its lower layer tells.
TEST_F(SameFileTwice, OverlayThatCopiedOnlyMetadataUpIsNoCopy) {
    struct Layers {
        const char* name;
        bool lower_on_its_own_disk;
        const char* options;
    };
    for (const Layers& layers :
         {Layers{"layers on one disk", false, ""}, Layers{"layers on two disks", true, ",xino=on"}}) {
        SCOPED_TRACE(layers.name);
        const auto root = tmp_.path() / layers.name;
        std::optional<TmpfsMount> lower_disk;
        if (layers.lower_on_its_own_disk) {
            lower_disk.emplace(root / "lower");
            if (!lower_disk->ok()) GTEST_SKIP() << lower_disk->why();
        }
        const auto lower =
            tmp_.write(fs::relative(root / "lower/X.jpg", tmp_.path()).string(), "only copy").string();
        if (!mounted(TestMount::overlay(root / "lower", root / "upper", root / "work", root / "merged",
                                        ",metacopy=on" + std::string(layers.options))))
            GTEST_SKIP() << why_;
        const auto view = (root / "merged/X.jpg").string();
        fs::permissions(view, fs::perms::owner_read | fs::perms::owner_write);  // copies the metadata up
        ASSERT_TRUE(fs::exists(root / "upper/X.jpg"));
        ASSERT_EQ(read_file(view), "only copy");
        add_photo(lower, "h" + std::string(layers.name));
        add_photo(view, "h" + std::string(layers.name));

        expect_every_action_refused(lower, "only copy");
        EXPECT_EQ(read_file(view), "only copy");
        mounts_.clear();
    }
}

// a and b held twin files at the scan; then a was bind-mounted over b, so b/X.jpg is a/X.jpg.
TEST_F(SameFileTwice, FolderBindMountedOverItsTwinIsNoCopy) {
    const auto a = tmp_.write("a/X.jpg", "twin").string();
    const auto b = tmp_.write("b/X.jpg", "twin").string();
    add_photo(a, "h");
    add_photo(b, "h");
    if (!mounted(TestMount::bind(tmp_.path() / "a", tmp_.path() / "b"))) GTEST_SKIP() << why_;

    for (const auto& spare : {a, b}) {
        SCOPED_TRACE(spare);
        expect_every_action_refused(spare, "twin");
    }
}

// The photo has a second name of its own (a hard link the library does not hold), so before the
// action its alias through the bind mount looks like that second name. Only once the photo's name
// has gone does the partner vanish with it: each action puts the photo back (from the trash for a
// recycle, from the target for a move) and fails.
TEST_F(SameFileTwice, AliasSeenOnlyAfterTheSpareLeftGetsItBack) {
    const auto a = tmp_.write("a/X.jpg", "twin").string();
    const auto b = tmp_.write("b/X.jpg", "twin").string();
    fs::create_hard_link(a, tmp_.path() / "a/X-second-name.jpg");
    add_photo(a, "h");
    add_photo(b, "h");
    if (!mounted(TestMount::bind(tmp_.path() / "a", tmp_.path() / "b"))) GTEST_SKIP() << why_;

    expect_every_action_refused(a, "twin");
}

}  // namespace
}  // namespace dupliscope::testing
