/*
 * Opens the photo library, brings its tables up to date and, when SQLite reports the file itself
 * as damaged, has it set aside and starts an empty one in its place. Opening first enters a
 * LibraryUse for the path, then connects and runs the schema script; the resulting LibraryDb owns
 * both the connection and the use. Closing runs the other way round: the connection is closed
 * before the use is left, and leaving is the moment at which a damaged file may be moved. The rest
 * are small helpers that number SQL placeholders and collect ids from a result.
 */
#include "engine/database/library_db.hpp"

#include <chrono>
#include <cstdio>
#include <exception>

#include "engine/database/damaged_library.hpp"
#include "platform/private_files.hpp"

namespace dupliscope {

namespace {

// Run from top to bottom at each open, so every statement must tolerate a library that already has
// it. The flag marks an ALTER that may fail because the column exists. A new column belongs both
// in its CREATE TABLE, for new libraries, and in an ALTER after it, for tables made before the
// column was added.
constexpr SchemaStatement kSchema[] = {
    {"CREATE TABLE IF NOT EXISTS photos (\n"
     "    id INTEGER PRIMARY KEY,\n"
     "    path TEXT UNIQUE NOT NULL,\n"
     "    name TEXT NOT NULL,\n"
     "    size INTEGER,\n"
     "    date_taken INTEGER,\n"
     "    date_created INTEGER,\n"
     "    width INTEGER DEFAULT 0,\n"
     "    height INTEGER DEFAULT 0,\n"
     "    selected INTEGER DEFAULT 0,\n"
     "    file_hash TEXT,\n"
     "    ahash_hex TEXT,\n"
     "    histogram TEXT\n"
     ")",
     false},
    {"ALTER TABLE photos ADD COLUMN date_taken INTEGER", true},
    {"ALTER TABLE photos ADD COLUMN date_created INTEGER", true},
    {"ALTER TABLE photos ADD COLUMN width INTEGER DEFAULT 0", true},
    {"ALTER TABLE photos ADD COLUMN height INTEGER DEFAULT 0", true},
    {"ALTER TABLE photos ADD COLUMN selected INTEGER DEFAULT 0", true},
    {"ALTER TABLE photos ADD COLUMN file_hash TEXT", true},
    {"ALTER TABLE photos ADD COLUMN ahash_hex TEXT", true},
    {"ALTER TABLE photos ADD COLUMN histogram TEXT", true},
    {"CREATE TABLE IF NOT EXISTS action_history (\n"
     "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "    action_type TEXT NOT NULL,\n"
     "    file_count INTEGER NOT NULL,\n"
     "    success_count INTEGER NOT NULL,\n"
     "    failed_count INTEGER NOT NULL,\n"
     "    destination TEXT,\n"
     "    timestamp INTEGER NOT NULL,\n"
     "    scan_type TEXT,\n"
     "    scan_mode TEXT\n"
     ")",
     false},
    {"ALTER TABLE action_history ADD COLUMN scan_type TEXT", true},
    {"ALTER TABLE action_history ADD COLUMN scan_mode TEXT", true},
    {"CREATE TABLE IF NOT EXISTS settings (\n"
     "    key TEXT PRIMARY KEY,\n"
     "    value TEXT NOT NULL\n"
     ")",
     false},
    {"CREATE TABLE IF NOT EXISTS similarity_pairs (\n"
     "    photo_a TEXT NOT NULL,\n"
     "    photo_b TEXT NOT NULL,\n"
     "    distance INTEGER NOT NULL,\n"
     "    PRIMARY KEY (photo_a, photo_b)\n"
     ")",
     false},
    {"CREATE INDEX IF NOT EXISTS idx_sim_distance ON similarity_pairs(distance)", false},
    {"CREATE INDEX IF NOT EXISTS idx_sim_photo_a ON similarity_pairs(photo_a)", false},
    {"CREATE INDEX IF NOT EXISTS idx_sim_photo_b ON similarity_pairs(photo_b)", false},
    {"CREATE TABLE IF NOT EXISTS similarity_groups (\n"
     "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "    threshold INTEGER NOT NULL,\n"
     "    photo_count INTEGER NOT NULL DEFAULT 0\n"
     ")",
     false},
    {"CREATE TABLE IF NOT EXISTS similarity_group_photos (\n"
     "    group_id INTEGER NOT NULL,\n"
     "    photo_path TEXT NOT NULL,\n"
     "    PRIMARY KEY (group_id, photo_path),\n"
     "    FOREIGN KEY (group_id) REFERENCES similarity_groups(id) ON DELETE CASCADE\n"
     ")",
     false},
    {"CREATE INDEX IF NOT EXISTS idx_sgp_photo ON similarity_group_photos(photo_path)", false},
    {"CREATE INDEX IF NOT EXISTS idx_sgp_group ON similarity_group_photos(group_id)", false},
    {"CREATE TABLE IF NOT EXISTS scan_metadata (\n"
     "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
     "    scan_date INTEGER NOT NULL,\n"
     "    scan_type TEXT NOT NULL,\n"
     "    scan_mode TEXT NOT NULL\n"
     ")",
     false},
};

}  // namespace

// The span points at the constant table above, so it stays valid for the whole run of the program.
std::span<const SchemaStatement> schema_script() { return kSchema; }

namespace {

// Closing would otherwise checkpoint a log beside the file into it and delete the log: the file is
// set aside as SQLite found it.
void keep_files_as_found(sqlite3* db) {
    // Both settings are needed: the first stops the close from copying the log into the database
    // file, the second stops it from deleting the log file. They must be made while the connection
    // is still open.
    int keep = 1;
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
}

void tell(const SetAsideNotice& notice, const std::string& text) {
    if (notice)
        notice(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

// Call it only when moved holds an error; set_aside_text below is for the opposite case and reads
// the new name from moved.
std::string not_set_aside_text(const SetAside& set_aside) {
    return "The library file is damaged (" + set_aside.damage + ") and could not be set aside: " +
           set_aside.moved.error();
}

std::string set_aside_text(const SetAside& set_aside) {
    return "The library file was damaged (" + set_aside.damage + ") and was set aside as " + *set_aside.moved +
           ". A new, empty library was started; scan your photos again. Your excluded folders and the history "
           "of your file actions were in the old library too: set the exclusions again.";
}

struct OpenFailure {
    std::string text;
    bool damaged = false;  // SQLite found the file itself damaged
};

// Gives back a connection whose schema is complete, or the failure text with a flag that tells
// open_library_db whether setting the file aside is worth trying.
std::expected<Connection, OpenFailure> open_and_update_schema(const std::string& path) {
    // Made 0600 before SQLite opens it (SQLite would make it 0644, and its journal, log and shared
    // memory take the library's mode). An empty file is an empty database; when it cannot be made,
    // SQLite's open says why.
    if (!path.starts_with("file:") && !path.starts_with(":memory:")) (void)make_private_file(path);
    auto db = Connection::open(path, kLibraryOpenFlags, kBusyTimeoutMs);
    // A failure of the open itself is reported as not damaged. SQLite reads the file's content
    // lazily, so damage normally shows up in the statements that follow.
    if (!db) return std::unexpected(OpenFailure{db.error()});
    // Must be called right after the failing statement, before another call on the connection
    // replaces its error code. It also prepares the files for the close, which happens when db
    // goes out of scope on return.
    const auto failure = [&](std::string text) {
        const bool damaged = is_damage_code(sqlite3_extended_errcode(db->handle()));
        if (damaged) keep_files_as_found(db->handle());
        return std::unexpected(OpenFailure{std::move(text), damaged});
    };
    // Foreign keys are per connection and must hold before the script runs.
    if (auto fk = db->exec("PRAGMA foreign_keys = ON"); !fk) return failure(fk.error());
    // On a new library CREATE TABLE already makes the width column, so the later ALTER for width
    // fails as a duplicate, and that failure is passed over. A failing statement that is not a
    // migration ends the open.
    for (const auto& statement : kSchema) {
        auto ran = db->exec(statement.sql);
        // A damaged file fails an ALTER as well; it must not pass as a column that already exists.
        if (!ran && (!statement.is_migration || is_damage_code(sqlite3_extended_errcode(db->handle()))))
            return failure(ran.error());
    }
    return std::move(*db);
}

}  // namespace

LibraryDb::LibraryDb(Connection connection, LibraryUse use, SetAsideNotice notice)
    : Connection(std::move(connection)), use_(std::move(use)), notice_(std::move(notice)) {
    // Runs in the body because it needs the handle, which belongs to this object once the base has
    // taken over the connection.
    use_.interrupt_while_pending(handle());
}

// The library held so far is closed and left first, as the destructor would do. Moving the base
// takes only the connection part of other, so its use_ and notice_ are still there for the lines
// after it.
LibraryDb& LibraryDb::operator=(LibraryDb&& other) noexcept {
    if (this != &other) {
        close_and_leave();
        Connection::operator=(std::move(other));
        use_ = std::move(other.use_);
        notice_ = std::move(other.notice_);
    }
    return *this;
}

LibraryDb::~LibraryDb() { close_and_leave(); }

// The order matters. The damage text is fetched and the files are pinned while the connection is
// open, then it is closed, and only then is the use left, so this connection no longer holds the
// file when it may be renamed. An empty text means no damage was met.
void LibraryDb::close_and_leave() noexcept {
    const std::string met = damage();
    if (!met.empty() && handle() != nullptr) keep_files_as_found(handle());
    close();
    const auto set_aside = use_.leave(met);
    // Nothing was set aside by this call, so there is nothing to tell.
    if (!set_aside) return;
    // Building the text or running the notice may throw, and an exception that left this noexcept
    // function would end the program.
    try {
        // A failed set-aside is left to the next command, which meets the damage again.
        if (set_aside->moved)
            tell(notice_, set_aside_text(*set_aside));
        else
            std::fprintf(stderr, "%s\n", not_set_aside_text(*set_aside).c_str());
    } catch (const std::exception&) {
        // Telling never fails the close.
    }
}

// Tries at most twice: once on the file as it is and, if that was damaged, once more after leaving
// it. A second failure is returned whatever its cause, so a path that keeps failing cannot loop.
DbResult<LibraryDb> open_library_db(const std::string& path, SetAsideNotice notice) {
    auto use = LibraryUse::enter(path, kBusyTimeoutMs);
    if (!use) return std::unexpected(use.error());
    auto opened = open_and_update_schema(path);
    if (opened) return LibraryDb(std::move(*opened), std::move(*use), std::move(notice));
    // A lock, a missing permission or another fault that does not mean damage is passed on, and
    // the file stays where it is.
    if (!opened.error().damaged) return std::unexpected(opened.error().text);

    // The damaged connection is closed: the file goes aside now, or when the last task using it ends.
    if (const auto set_aside = use->leave(opened.error().text)) {
        // When the damaged file could not be moved it still occupies the path, so the open ends
        // here with both reasons in the text.
        if (!set_aside->moved) return std::unexpected(not_set_aside_text(*set_aside));
        tell(notice, set_aside_text(*set_aside));
    }
    // The first use was given up by leave above, so the new library needs an entry of its own
    // before it is opened.
    auto fresh_use = LibraryUse::enter(path, kBusyTimeoutMs);
    if (!fresh_use) return std::unexpected(fresh_use.error());
    auto fresh = open_and_update_schema(path);
    if (!fresh) return std::unexpected(fresh.error().text);
    return LibraryDb(std::move(*fresh), std::move(*fresh_use), std::move(notice));
}

// A count of 3 gives "?1,?2,?3" and 0 gives an empty string. The reserve allows five characters
// each, enough up to "?999,"; longer numbers merely make the string grow.
std::string joined_placeholders(size_t count) {
    std::string out;
    out.reserve(count * 5);
    for (size_t i = 1; i <= count; ++i) {
        if (i > 1) out += ',';
        out += '?';
        out += std::to_string(i);
    }
    return out;
}

namespace {
// Counts from 1, as SQLite numbers its parameters: n = 2 gives "?1" and "?2".
std::vector<std::string> numbered(size_t n) {
    std::vector<std::string> out;
    out.reserve(n);
    for (size_t i = 1; i <= n; ++i) out.push_back("?" + std::to_string(i));
    return out;
}
}  // namespace

// Just the number of values matters here. Their content does not enter the SQL text and has to be
// bound separately, in the same order.
std::vector<std::string> make_placeholders(std::span<const std::string> values) { return numbered(values.size()); }
std::vector<std::string> make_id_placeholders(std::span<const int64_t> ids) { return numbered(ids.size()); }

// Expects a statement that is already bound and has the group id in its first column. Ids come
// back in row order and repeats are kept, so a caller that needs them unique must sort that out
// itself.
std::vector<int64_t> collect_group_ids(Statement& rows) {
    std::vector<int64_t> ids;
    for (;;) {
        auto row = rows.step();
        if (!row || !*row) break;
        if (auto id = rows.read_i64(0)) ids.push_back(*id);
    }
    return ids;
}

}  // namespace dupliscope
