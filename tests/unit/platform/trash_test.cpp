/*
 * Sends real files through move_to_trash and checks both outcomes. On success the file leaves its
 * folder and turns up, with its info record, under testing::TrashHome::dir; on failure an error
 * text comes back and, where there was a file, it keeps its bytes. The two tests that build a
 * refusing file system need a tmpfs mount or an immutable folder, and skip themselves where the
 * system does not allow that.
 */
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/trash.hpp"
#include "support/test_support.hpp"
#include "support/trash_home.hpp"

namespace dupliscope {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class Trash : public ::testing::Test {
  protected:
    // GLib must already use the test's data folder, or the tests would fill the user's real trash.
    // A fatal failure in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_EQ(fs::path(g_get_user_data_dir()), testing::TrashHome::dir); }
    TempDir tmp_;
};

TEST_F(Trash, FileGoesToTheTrashOfItsFileSystem) {
    const auto file = tmp_.write("a b.jpg", "bytes");
    ASSERT_TRUE(move_to_trash(file).has_value());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(testing::read_file(testing::TrashHome::dir / "Trash/files/a b.jpg"), "bytes");
    const auto info = testing::read_file(testing::TrashHome::dir / "Trash/info/a b.jpg.trashinfo");
    // The info record holds the old path percent-encoded, so the blank in "a b.jpg" is looked for
    // as %20.
    EXPECT_NE(info.find("Path=" + (tmp_.path() / "a%20b.jpg").string()), std::string::npos) << info;
}

TEST_F(Trash, MissingFileFails) {
    auto trashed = move_to_trash(tmp_ / "missing.jpg");
    ASSERT_FALSE(trashed.has_value());
    EXPECT_NE(trashed.error().find("No such file or directory"), std::string::npos) << trashed.error();
}

TEST_F(Trash, FileSystemWithoutUsableTrashFailsAndKeepsTheFile) {
    const auto mount_point = tmp_ / "stick";
    fs::create_directories(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    // Unmounts on every way out, including an ASSERT that returns early. As a local it goes before
    // the fixture's tmp_, so the mount is gone when the temporary folder is cleaned up.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mount_point};
    // Also block the per-user trash folder at the top, whatever GLib thinks of tmpfs.
    tmp_.write("stick/.Trash-" + std::to_string(getuid()), "not a folder");
    const auto file = tmp_.write("stick/a.jpg", "precious");

    auto trashed = move_to_trash(file);
    ASSERT_FALSE(trashed.has_value());
    EXPECT_FALSE(trashed.error().empty());
    EXPECT_EQ(testing::read_file(file), "precious");
    EXPECT_FALSE(fs::exists(testing::TrashHome::dir / "Trash/files/a.jpg"));
}

TEST_F(Trash, FileInReadOnlyFolderFailsAndStays) {
    const auto file = tmp_.write("locked/a.jpg", "precious");
    // The immutable attribute refuses changes to the folder even to root.
    const int fd = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        GTEST_SKIP() << "cannot read folder attributes here: " << std::strerror(errno);
    // Only this copy gains the immutable bit; flags keeps the old attributes for the restore
    // below.
    int immutable = flags | FS_IMMUTABLE_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &immutable) != 0) {
        ::close(fd);
        GTEST_SKIP() << "cannot make a folder immutable here (needs root): " << std::strerror(errno);
    }
    std::expected<void, std::string> trashed;
    {
#if defined(__SANITIZE_ADDRESS__)
        // GLib leaks two small strings on this failure path; they are not ours to free.
        __lsan::ScopedDisabler glib_leaks;
#endif
        trashed = move_to_trash(file);
    }
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    // The checks wait until the old attributes are back: a failing ASSERT returns at once, and an
    // immutable folder could not be deleted afterwards.
    ASSERT_FALSE(trashed.has_value());
    EXPECT_NE(trashed.error().find("Operation not permitted"), std::string::npos) << trashed.error();
    EXPECT_EQ(testing::read_file(file), "precious");
}

}  // namespace
}  // namespace dupliscope
