/*
 * Checks the scan that finds empty folders below given roots, the deletion that takes a list of
 * folders, and the two commands built on them. Each test lays out a small tree in a temp folder
 * and compares the scan's whole answer, order included. Roots or entries that are missing or are
 * plain files are passed over silently, while a folder that still has content is an error on
 * deletion.
 */
#include "engine/file_ops/empty_folders.hpp"

#include <gtest/gtest.h>

#include "app/commands_file_actions.hpp"
#include "file_actions_fixture.hpp"

namespace dupliscope::testing {
namespace {

class EmptyFolders : public ::testing::Test {
  protected:
    // Creates missing parents as well, so dir("r1/x/y/z") also makes r1/x/y. That parent holds a
    // folder and so is not reported, even though it would be empty once z is gone.
    std::string dir(const std::string& relative) {
        fs::create_directories(tmp_ / relative);
        return (tmp_ / relative).string();
    }
    std::vector<std::string> scan(std::vector<std::string> roots) { return scan_empty_folders(roots); }

    TempDir tmp_;
};

TEST_F(EmptyFolders, DeepestFirstAndNeverTheRoot) {
    const auto r1 = dir("r1"), r2 = dir("r2");
    const auto r1_deep = dir("r1/x/y/z"), r1_shallow = dir("r1/p");
    tmp_.write("r1/x/file", "");
    // Below the temp folder, r1/x/y/z and r2/q/holder/leaf have three separators each, r1/p and
    // r2/m one each. Both deep folders therefore come first, in root order, then both shallow
    // ones.
    const auto r2_deep = dir("r2/q/holder/leaf"), r2_shallow = dir("r2/m");
    // Sorted by separators; equal depths keep the walk's order, which follows the roots.
    EXPECT_EQ(scan({r1, r2}), (std::vector<std::string>{r1_deep, r2_deep, r1_shallow, r2_shallow}));
    // After the only child goes, the root itself is never reported.
    const auto lone = dir("lone/a");
    EXPECT_EQ(scan({(tmp_ / "lone").string()}), std::vector<std::string>{lone});
    fs::remove(lone);
    EXPECT_TRUE(scan({(tmp_ / "lone").string()}).empty());
}

TEST_F(EmptyFolders, HiddenEntriesAndLinksAreNotEmptyFolders) {
    const auto root = dir("root");
    // Even a dot file of zero bytes counts as content.
    tmp_.write("root/hidden/.desktop.ini", "");
    const auto target = dir("elsewhere/empty");
    fs::create_directory_symlink(target, tmp_ / "root/link");
    EXPECT_TRUE(scan({root}).empty());
    // A root that is itself a link is walked.
    fs::create_directory_symlink(tmp_ / "elsewhere", tmp_ / "rootlink");
    // The answer keeps the path through the link and does not resolve it to elsewhere/empty.
    EXPECT_EQ(scan({(tmp_ / "rootlink").string()}),
              std::vector<std::string>{(tmp_ / "rootlink/empty").string()});
}

TEST_F(EmptyFolders, MissingRootsAndFilesAnswerNothing) {
    tmp_.write("file", "");
    EXPECT_TRUE(scan({}).empty());
    EXPECT_TRUE(scan({(tmp_ / "missing").string(), (tmp_ / "file").string()}).empty());
}

TEST_F(EmptyFolders, DeepNestingAndForeignBytes) {
    fs::path leaf = tmp_ / "deep";
    fs::create_directory(leaf);
    // leaf grows in place, so each pass creates a folder inside the previous one. The 1000 levels
    // add 2000 characters to the path, so with a short temp path it stays under Linux's 4096-byte
    // limit.
    for (int i = 0; i < 1000; ++i) fs::create_directory(leaf /= "d");
    EXPECT_EQ(scan({(tmp_ / "deep").string()}), std::vector<std::string>{leaf.string()});

    // A lone 0xE9 is not valid UTF-8. The answer carries U+FFFD, the bytes EF BF BD, in its place.
    dir(std::string("bytes/caf\xE9"));
    EXPECT_EQ(scan({(tmp_ / "bytes").string()}),
              std::vector<std::string>{(tmp_ / "bytes").string() + "/caf\xEF\xBF\xBD"});
}

TEST_F(EmptyFolders, DeleteRemovesOnlyEmptyFoldersAndListsFailures) {
    const auto empty1 = dir("e1"), empty2 = dir("e2"), full = dir("full");
    tmp_.write("full/photo.jpg", "");
    const auto file = tmp_.write("plain", "").string();
    // Two of the four entries are real empty folders, so the count is 2; the missing path and the
    // plain file are neither counted nor reported.
    auto removed = delete_empty_folders({empty1, (tmp_ / "missing").string(), file, empty2});
    ASSERT_TRUE(removed.has_value()) << removed.error();
    EXPECT_EQ(*removed, 2u);
    EXPECT_FALSE(fs::exists(empty1));
    EXPECT_TRUE(fs::exists(file));

    const auto empty3 = dir("e3");
    // The full folder comes first, so the "Deleted 1 folders" below shows that a failure does not
    // stop the rest of the list.
    removed = delete_empty_folders({full, empty3});
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error(), "Deleted 1 folders. Errors:\n" + full + ": Directory not empty (os error 39)");
    EXPECT_TRUE(fs::exists(tmp_ / "full/photo.jpg"));
}

TEST_F(EmptyFolders, Commands) {
    TestingContext tc(tmp_.path());
    const auto a = dir("root/a");
    auto found = call(cmd_scan_empty_folders, tc.ctx, {{"paths", {(tmp_ / "root").string()}}});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, Json::array({a}));
    auto removed = call(cmd_delete_empty_folders, tc.ctx, {{"paths", *found}});
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, Json(1));
    EXPECT_FALSE(call(cmd_scan_empty_folders, tc.ctx, {{"paths", "not a list"}}).has_value());
}

}  // namespace
}  // namespace dupliscope::testing
