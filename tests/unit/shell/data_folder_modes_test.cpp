// The data folder is its user's alone: run as an ordinary user, every folder made for it is 0700
// (~/.local and ~/.local/share too when they had to be made) and every file the program writes
// there 0600, whatever the umask; a folder an earlier version left open is closed at start.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/database/library_db.hpp"
#include "engine/file_ops/removal_record.hpp"
#include "platform/data_folder.hpp"
#include "shell/single_instance.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
}

std::string octal(mode_t mode) {
    std::ostringstream out;
    out << std::oct << mode;
    return out.str();
}

// "name mode" lines, as the child reports what it saw while its files were open.
std::map<std::string, std::string> read_report(const std::string& text) {
    std::map<std::string, std::string> seen;
    std::istringstream lines(text);
    for (std::string name, mode; lines >> name >> mode;) seen[name] = mode;
    return seen;
}

class DataFolderModes : public ::testing::Test {
  protected:
    void SetUp() override { ::chmod(tmp_.path().c_str(), 0755); }
    testing::TempDir tmp_;
};

// A fresh home without ~/.local, under the usual umask and under none at all: the library with its
// journal, log and shared memory, the single-instance lock and socket, and an action's record
// are 0600 while they are open, in folders that are 0700. The home itself is left as it was.
TEST_F(DataFolderModes, FreshHomeGetsFoldersAndFilesOnlyItsUserCanOpen) {
    for (const mode_t umask : {mode_t{022}, mode_t{0}}) {
        SCOPED_TRACE("umask " + octal(umask));
        const fs::path home = tmp_.path() / ("home" + octal(umask));
        fs::create_directories(home);
        ::chmod(home.c_str(), 0755);
        testing::give_to(home);

        const auto report = testing::run_as_ordinary_user([&]() -> std::string {
            ::umask(umask);
            ::unsetenv("XDG_DATA_HOME");
            ::setenv("HOME", home.c_str(), 1);
            const auto folder = ensure_app_data_folder();
            if (!folder) return "failed " + folder.error();
            std::string seen;
            auto note = [&](const std::string& name) {
                seen += name + " " + octal(mode_of(*folder / name)) + "\n";
            };
            {
                auto db = open_library_db((*folder / kLibraryFileName).string());
                if (!db) return "failed " + db.error();
                (void)db->exec("BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('a', 'b')");
                note("library.db");
                note("library.db-journal");
                (void)db->exec("COMMIT; PRAGMA journal_mode = WAL");
                (void)db->exec("BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('c', 'd')");
                note("library.db-wal");
                note("library.db-shm");
                (void)db->exec("COMMIT");
            }
            auto claim = SingleInstanceClaim::claim(*folder, {{"dupliscope"}, "/"});
            if (!claim || !claim->instance) return "failed to claim the single instance";
            note("dupliscope.lock");
            note("dupliscope.sock");
            const RemovalRecord record(*folder / kRemovalRecordsFolder, {});
            if (!record.written()) return "failed to write a record";
            note(kRemovalRecordsFolder);
            for (const auto& entry : fs::directory_iterator(*folder / kRemovalRecordsFolder))
                note(std::string(kRemovalRecordsFolder) + "/" + entry.path().filename().string());
            return seen;
        });
        ASSERT_TRUE(report.has_value()) << "the ordinary user's run did not end well";
        const auto seen = read_report(*report);
        ASSERT_EQ(report->find("failed"), std::string::npos) << *report;
        for (const char* file : {"library.db", "library.db-journal", "library.db-wal", "library.db-shm",
                                 "dupliscope.lock", "dupliscope.sock"})
            EXPECT_EQ(seen.count(file) ? seen.at(file) : "missing", "600") << file;
        EXPECT_EQ(seen.count(kRemovalRecordsFolder) ? seen.at(kRemovalRecordsFolder) : "missing", "700");
        size_t records = 0;
        for (const auto& [name, mode] : seen)
            if (name.starts_with(std::string(kRemovalRecordsFolder) + "/")) {
                ++records;
                EXPECT_EQ(mode, "600") << name;
            }
        EXPECT_EQ(records, 1u);

        for (const char* folder : {".local", ".local/share", ".local/share/com.tarnwick.dupliscope"})
            EXPECT_EQ(octal(mode_of(home / folder)), "700") << folder;
        EXPECT_EQ(octal(mode_of(home)), "755");
        // What stays once the program is done is as closed.
        for (const auto& entry :
             fs::recursive_directory_iterator(home / ".local/share/com.tarnwick.dupliscope"))
            EXPECT_EQ(octal(mode_of(entry.path())), entry.is_directory() ? "700" : "600") << entry.path();
    }
}

// A home where an earlier version left the data folder and all it holds open to others: the start
// closes the folder and everything of this user's in it. Folders above it that were already there
// stay as they were, as does a file outside that a link in it points to.
TEST_F(DataFolderModes, OpenFolderOfAnEarlierVersionIsClosedAtStart) {
    const fs::path home = tmp_.path() / "home", share = home / ".local/share";
    const fs::path data = share / "com.tarnwick.dupliscope", outside = tmp_.path() / "outside.txt";
    fs::create_directories(data / "webview/data/localstorage");
    fs::create_directories(data / kRemovalRecordsFolder);
    {
        auto db = open_library_db((data / kLibraryFileName).string());
        ASSERT_TRUE(db.has_value()) << db.error();
    }
    struct Entry {
        fs::path path;
        mode_t before;
        mode_t after;
    };
    const std::vector<Entry> entries{
        {home, 0755, 0755},
        {home / ".local", 0755, 0755},
        {share, 0755, 0755},
        {data, 0755, 0700},
        {data / "library.db", 0644, 0600},
        {data / "library.db-wal", 0644, 0600},
        {data / "library.db-shm", 0664, 0600},
        {data / "library.db-journal", 0666, 0600},
        {data / "dupliscope.lock", 0644, 0600},
        {data / "dupliscope.sock", 0755, 0600},
        {data / kRemovalRecordsFolder, 0755, 0700},
        {data / kRemovalRecordsFolder / "1234-5678", 0644, 0600},
        {data / "webview", 0755, 0700},
        {data / "webview/data", 0775, 0700},
        {data / "webview/data/localstorage", 0755, 0700},
        {data / "webview/data/localstorage/app.localstorage", 0664, 0600},
        {outside, 0644, 0644},
    };
    for (const auto& e : entries) {
        if (fs::exists(e.path) || e.path.filename() == "dupliscope.sock") continue;
        std::ofstream(e.path) << "earlier";
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (data / "dupliscope.sock").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    ::close(listener);
    fs::create_symlink(outside, data / "link-to-outside");
    for (const auto& e : entries) ASSERT_EQ(::chmod(e.path.c_str(), e.before), 0) << e.path;
    testing::give_to(home);
    testing::give_to(outside);

    const auto started = testing::run_as_ordinary_user([&]() -> std::string {
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        const auto folder = ensure_app_data_folder();
        return folder ? folder->string() : "failed " + folder.error();
    });
    ASSERT_TRUE(started.has_value()) << "the ordinary user's run did not end well";
    EXPECT_EQ(*started, data.string());
    for (const auto& e : entries) EXPECT_EQ(octal(mode_of(e.path)), octal(e.after)) << e.path;
    EXPECT_EQ(testing::read_file(data / "library.db-wal"), "earlier");
}

}  // namespace
}  // namespace dupliscope
