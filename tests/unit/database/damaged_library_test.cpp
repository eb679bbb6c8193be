// A damaged library file is set aside, bytes unchanged, and a fresh library takes its place; any
// other failure to open leaves the file where it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/database/damaged_library.hpp"
#include "engine/database/library_db.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

using testing::read_file;
using testing::TempDir;

void overwrite(const std::filesystem::path& file, size_t offset, const std::string& bytes) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A library in use: a few hundred photos over several pages.
void make_library(const std::filesystem::path& file) {
    auto db = open_library_db(file.string());
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 500) "
                         "INSERT INTO photos (path, name, size) SELECT '/photos/' || n || '.jpg', n || '.jpg', n FROM r"));
}

std::vector<std::filesystem::path> set_aside_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("library.db.damaged-")) out.push_back(entry.path());
    std::ranges::sort(out);
    return out;
}

TEST(DamagedLibrary, IsSetAsideWithItsSideFilesAndAFreshLibraryWorks) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
    };
    const std::vector<Case> cases = {
        {"garbage bytes", [](const auto& file) { std::ofstream(file, std::ios::binary) << std::string(8192, 'g'); }},
        {"pages overwritten",
         [](const auto& file) {
             make_library(file);
             // Everything after the 100-byte file header: the schema page and the tables' pages.
             overwrite(file, 100, std::string(static_cast<size_t>(std::filesystem::file_size(file)) - 100, '\xA5'));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto library = dir / "library.db";
        c.damage(library);
        // A log left beside it goes with it (SQLite reads a log only beside a sound log-mode header).
        std::ofstream(dir / "library.db-wal", std::ios::binary) << "log bytes";
        const auto damaged_bytes = read_file(library);

        std::string notice;
        auto db = open_library_db(library.string(), [&](const std::string& text) { notice = text; });
        ASSERT_TRUE(db) << db.error();

        // The file, its log, and the log's index that SQLite made while it looked at them.
        const auto aside = set_aside_in(dir.path());
        ASSERT_GE(aside.size(), 2u);
        const auto main = aside[0].string();
        EXPECT_EQ(aside[0].filename().string().size(), std::string("library.db.damaged-20261217-173000").size());
        EXPECT_EQ(read_file(main), damaged_bytes);
        EXPECT_EQ(read_file(main + "-wal"), "log bytes");
        for (const auto& file : aside) EXPECT_TRUE(file.string().starts_with(main)) << file;
        EXPECT_FALSE(std::filesystem::exists(dir / "library.db-wal"));
        EXPECT_NE(notice.find("was set aside as " + main), std::string::npos) << notice;

        ASSERT_TRUE(db->exec("INSERT INTO photos (path, name) VALUES ('/new.jpg', 'new.jpg')"));
        EXPECT_EQ(db->query_i64("SELECT COUNT(*) FROM photos").value_or(-1), 1);
        db = std::unexpected("closed");
        // The fresh library is an ordinary one from now on.
        std::string later_notice;
        auto reopened = open_library_db(library.string(), [&](const std::string& text) { later_notice = text; });
        ASSERT_TRUE(reopened) << reopened.error();
        EXPECT_EQ(later_notice, "");
        EXPECT_EQ(set_aside_in(dir.path()), aside);
    }
}

// A library that another connection holds locked, or one written in a file format newer than this
// SQLite reads, fails to open as before and stays where it is, byte for byte.
TEST(DamagedLibrary, OtherFailuresLeaveTheFileInPlace) {
    TempDir dir;
    const auto library = dir / "library.db";
    make_library(library);

    {
        auto owner = Connection::open(library.string(), SQLITE_OPEN_READWRITE, 0);
        ASSERT_TRUE(owner);
        ASSERT_TRUE(owner->exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE"));
        const auto bytes = read_file(library);
        auto db = open_library_db(library.string());
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error(), "database is locked");
        EXPECT_EQ(read_file(library), bytes);
        EXPECT_TRUE(set_aside_in(dir.path()).empty());
    }

    overwrite(library, 44, std::string("\0\0\0\x09", 4));  // schema format 9: newer than any SQLite
    const auto bytes = read_file(library);
    auto db = open_library_db(library.string());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error(), "unsupported file format");
    EXPECT_EQ(read_file(library), bytes);
    EXPECT_TRUE(set_aside_in(dir.path()).empty());
}

TEST(DamagedLibrary, DamageCodesAreOnlyCorruptionAndNotADatabase) {
    for (int code : {SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_CORRUPT_INDEX, SQLITE_CORRUPT_SEQUENCE})
        EXPECT_TRUE(is_damage_code(code)) << code;
    for (int code : {SQLITE_BUSY, SQLITE_LOCKED, SQLITE_CANTOPEN, SQLITE_READONLY, SQLITE_PERM, SQLITE_FULL,
                     SQLITE_IOERR, SQLITE_ERROR, SQLITE_NOMEM})
        EXPECT_FALSE(is_damage_code(code)) << code;
}

}  // namespace
}  // namespace dupliscope
