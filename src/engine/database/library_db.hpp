#pragma once
// The program's own library file, library.db: location, opening with the schema brought up to
// date, and the small helpers that the queries share.
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/database/library_gate.hpp"
#include "engine/database/sqlite.hpp"

namespace dupliscope {

// Told, with the text for the user, when a damaged library was set aside and a fresh one started.
using SetAsideNotice = std::function<void(const std::string& text)>;

// One open connection to library.db, owned by the command that opened it. When it closes after
// any of its statements met damage, the library is set aside (at once, or when the last other
// connection to it closes) and its notice is told.
class LibraryDb : public Connection {
  public:
    LibraryDb() = default;
    LibraryDb(Connection connection, LibraryUse use, SetAsideNotice notice);
    LibraryDb(LibraryDb&&) noexcept = default;
    LibraryDb& operator=(LibraryDb&& other) noexcept;
    LibraryDb(const LibraryDb&) = delete;
    LibraryDb& operator=(const LibraryDb&) = delete;
    ~LibraryDb();

  private:
    void close_and_leave() noexcept;

    LibraryUse use_;
    SetAsideNotice notice_;
};

inline constexpr const char* kLibraryFileName = "library.db";
// read-write | create | URI names | no per-connection mutex
inline constexpr int kLibraryOpenFlags = 0x8046;
inline constexpr int kBusyTimeoutMs = 5000;
// Longest IN list sent in one statement.
inline constexpr size_t kInListChunk = 500;

// Opens (creating when missing) the library at `path` and runs the whole schema script.
// A file that SQLite finds damaged ("file is not a database", "database disk image is malformed")
// is set aside next to it, never deleted, and a fresh library is opened in its place; the text
// that tells the user so, naming the set-aside file, goes to `notice` (to the standard error
// stream when none is given). Only damage does this: a locked library, a permission error or a
// full disk fail the open as before. While a damaged library waits to be set aside the open waits
// for it, at most the busy timeout.
DbResult<LibraryDb> open_library_db(const std::string& path, SetAsideNotice notice = {});

// The schema script, one statement per entry, in the order it runs.
struct SchemaStatement {
    const char* sql;
    bool is_migration;  // an ALTER whose failure is ignored
};
std::span<const SchemaStatement> schema_script();

// "?1", "?2", ... "?n" for n values.
std::vector<std::string> make_placeholders(std::span<const std::string> values);
std::vector<std::string> make_id_placeholders(std::span<const int64_t> ids);
// The placeholders joined with "," for an IN list.
std::string joined_placeholders(size_t count);

// Column 0 of every row as a signed integer; unreadable rows are skipped, a step error ends the list.
std::vector<int64_t> collect_group_ids(Statement& rows);

}  // namespace dupliscope
