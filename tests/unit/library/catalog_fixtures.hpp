#pragma once
// Builders of other applications' catalog databases for the reader tests. Path columns are
// declared without a type so a test can store integers, reals, blobs and invalid UTF-8 in them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "engine/database/sqlite.hpp"

namespace dupliscope::testing {

// Creates (or extends) the SQLite database at `path` and runs `sql` on it.
inline void make_sqlite(const std::filesystem::path& path, std::string_view sql) {
    std::filesystem::create_directories(path.parent_path());
    auto db = Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 5000);
    ASSERT_TRUE(db.has_value()) << db.error();
    auto done = db->exec(sql);
    ASSERT_TRUE(done.has_value()) << done.error() << " in: " << sql;
}

// A text as an SQL literal.
inline std::string q(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

inline constexpr const char* kLightroomClassicSchema =
    "CREATE TABLE AgLibraryRootFolder (id_local INTEGER PRIMARY KEY, absolutePath);"
    "CREATE TABLE AgLibraryFolder (id_local INTEGER PRIMARY KEY, rootFolder INTEGER, pathFromRoot);"
    "CREATE TABLE AgLibraryFile (id_local INTEGER PRIMARY KEY, folder INTEGER, baseName, extension);";

// A Classic catalog with one root, one folder and the given files (SQL values of baseName, extension).
inline void make_lightroom_catalog(const std::filesystem::path& path, std::string_view root,
                                   std::string_view folder, std::initializer_list<std::string> file_values) {
    std::string sql = kLightroomClassicSchema;
    sql += "INSERT INTO AgLibraryRootFolder VALUES (1, " + q(root) + ");";
    sql += "INSERT INTO AgLibraryFolder VALUES (1, 1, " + q(folder) + ");";
    for (const auto& values : file_values)
        sql += "INSERT INTO AgLibraryFile (folder, baseName, extension) VALUES (1, " + values + ");";
    make_sqlite(path, sql);
}

// Every file under `root` (relative path -> bytes), and every folder with an empty value, so that a
// created side file or a changed byte shows as a difference.
inline std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto rel = std::filesystem::relative(entry.path(), root).string();
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        } else {
            out[rel + "/"] = "";
        }
    }
    return out;
}

}  // namespace dupliscope::testing
