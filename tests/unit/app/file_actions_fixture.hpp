#pragma once
// Shared by the review and file-action tests: a library in a temp data folder with raw SQL
// helpers, a command caller, and the file-system faults the tests inject (an immutable folder, a
// tmpfs mount). Both faults need root; the helpers say so when they cannot be had.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_args.hpp"
#include "app/commands.hpp"
#include "app/testing_context.hpp"
#include "engine/database/library_db.hpp"
#include "support/test_support.hpp"

namespace dupliscope::testing {

namespace fs = std::filesystem;

// The file actions a safety rule must hold for, as the tests name them.
enum class Action { recycle, remove, move, move_across };

inline const char* action_name(Action action) {
    switch (action) {
        case Action::recycle:
            return "recycle";
        case Action::remove:
            return "delete";
        case Action::move:
            return "move";
        case Action::move_across:
            return "move to another file system";
    }
    return "";
}

// Calls a command as the dispatcher would: an argument error becomes the answer's error text, and
// an answer written as text is read back as the page reads it.
inline CommandResult call(CommandFn command, CommandContext& ctx, const Json& args = Json::object()) {
    try {
        auto answer = command(args, ctx);
        if (answer && is_raw_json_answer(*answer)) return Json::parse(answer_json_text(*answer));
        return answer;
    } catch (const InvalidArgument& e) {
        return std::unexpected(std::string(e.what()));
    }
}

class LibraryTest : public ::testing::Test {
  protected:
    LibraryTest() : data_(tmp_.path() / "data"), tc_((fs::create_directories(data_), data_)) {}

    LibraryDb library() {
        auto db = open_library_db((data_ / "library.db").string());
        EXPECT_TRUE(db.has_value()) << db.error();
        return std::move(*db);
    }
    void sql(std::string_view text) {
        auto db = library();
        auto ran = db.exec(text);
        ASSERT_TRUE(ran.has_value()) << ran.error() << " in " << text;
    }
    int64_t scalar(std::string_view text) {
        auto db = library();
        auto value = db.query_i64(text);
        EXPECT_TRUE(value.has_value()) << value.error() << " in " << text;
        return value.value_or(-999);
    }
    static std::string quoted(std::string_view text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }
    static std::string photo_row(const std::string& path, const std::string& file_hash = "",
                                 bool selected = false) {
        return "INSERT INTO photos (path, name, size, width, height, selected, file_hash) VALUES (" +
               quoted(path) + ", " + quoted(fs::path(path).filename().string()) + ", 10, 4, 3, " +
               (selected ? "1" : "0") + ", " + (file_hash.empty() ? std::string("NULL") : quoted(file_hash)) +
               ");";
    }
    void add_photo(const std::string& path, const std::string& file_hash = "", bool selected = false) {
        sql(photo_row(path, file_hash, selected));
    }
    // Many rows in one transaction: one open and one commit instead of one per row.
    void add_photos(const std::vector<std::string>& paths) {
        std::string script = "BEGIN;";
        for (const auto& path : paths) script += photo_row(path);
        sql(script + "COMMIT;");
    }
    bool has_row(const std::string& path) {
        return scalar("SELECT COUNT(*) FROM photos WHERE path = " + quoted(path)) == 1;
    }

    TempDir tmp_;
    fs::path data_;
    TestingContext tc_;
};

// Sets the immutable attribute on a folder for the life of the object: even root can then neither
// add nor remove entries, which is how these tests get a folder that refuses changes.
class ImmutableFolder {
  public:
    explicit ImmutableFolder(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY)) {
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) return;
        int set = flags_ | FS_IMMUTABLE_FL;
        ok_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &set) == 0;
        if (!ok_) why_ = std::strerror(errno);
    }
    ~ImmutableFolder() {
        if (ok_) (void)::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
        if (fd_ >= 0) ::close(fd_);
    }
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;
    bool ok() const { return ok_; }
    std::string why() const {
        return "cannot make a folder immutable here (needs root and a file system with the attribute): " +
               why_;
    }

  private:
    int fd_ = -1;
    int flags_ = 0;
    bool ok_ = false;
    std::string why_ = "attributes not supported";
};

// Sets an attribute flag (FS_IMMUTABLE_FL, FS_APPEND_FL) on a file or folder for the life of the
// object.
class AttributeFlag {
  public:
    AttributeFlag(const fs::path& path, int flag) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK)) {
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) return;
        int set = flags_ | flag;
        ok_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &set) == 0;
    }
    ~AttributeFlag() {
        if (ok_) (void)::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
        if (fd_ >= 0) ::close(fd_);
    }
    AttributeFlag(const AttributeFlag&) = delete;
    AttributeFlag& operator=(const AttributeFlag&) = delete;
    bool ok() const { return ok_; }

  private:
    int fd_ = -1;
    int flags_ = 0;
    bool ok_ = false;
};

// A small tmpfs mounted on an empty folder inside the test's temp folder, unmounted at the end.
class TmpfsMount {
  public:
    explicit TmpfsMount(const fs::path& at, const char* size = "4m") : at_(at) {
        fs::create_directories(at_);
        ok_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
        if (!ok_) why_ = std::strerror(errno);
    }
    ~TmpfsMount() {
        if (ok_) (void)::umount2(at_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool ok() const { return ok_; }
    std::string why() const { return "cannot mount a tmpfs here (needs root): " + why_; }

  private:
    fs::path at_;
    bool ok_ = false;
    std::string why_;
};

// A mount made for one test and undone at its end: a bind mount of a folder onto another
// (optionally remounted read-only), or an overlay of a lower folder seen through a merged one.
class TestMount {
  public:
    static TestMount bind(const fs::path& from, const fs::path& onto, bool read_only = false) {
        TestMount m(onto);
        m.ok_ = ::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (m.ok_ && read_only &&
            ::mount(nullptr, onto.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            m.why_ = std::strerror(errno);
        else if (!m.ok_)
            m.why_ = std::strerror(errno);
        return m;
    }
    static TestMount overlay(const fs::path& lower, const fs::path& upper, const fs::path& work,
                             const fs::path& merged, const std::string& more_options = "") {
        for (const auto& dir : {lower, upper, work, merged}) fs::create_directories(dir);
        TestMount m(merged);
        const std::string options = "lowerdir=" + lower.string() + ",upperdir=" + upper.string() +
                                    ",workdir=" + work.string() + more_options;
        m.ok_ = ::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) == 0;
        if (!m.ok_) m.why_ = std::strerror(errno);
        return m;
    }
    TestMount(TestMount&& other) noexcept
        : at_(std::move(other.at_)), ok_(std::exchange(other.ok_, false)), why_(std::move(other.why_)) {}
    TestMount& operator=(TestMount&&) = delete;
    ~TestMount() {
        if (ok_) (void)::umount2(at_.c_str(), MNT_DETACH);
    }
    // Mounted as asked (a failed read-only remount counts as a failure).
    bool ok() const { return ok_ && why_.empty(); }
    std::string why() const { return "cannot mount here (needs root and mount rights): " + why_; }

  private:
    explicit TestMount(const fs::path& at) : at_(at) { fs::create_directories(at_); }
    fs::path at_;
    bool ok_ = false;
    std::string why_;
};

}  // namespace dupliscope::testing
