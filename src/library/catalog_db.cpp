#include "library/catalog_db.hpp"

#include <sys/stat.h>

#include <array>
#include <cctype>

#include "platform/os_file.hpp"

namespace dupliscope {

namespace {

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A write-ahead-log database says so in its header (file format versions 2 and 2).
bool in_log_mode(const std::string& path) {
    auto file = open_regular_file(path);
    if (!file) return false;
    std::array<uint8_t, 20> header{};
    const auto got = pread_fully(file->fd.get(), header, 0);
    return got && *got == header.size() && header[18] == 2 && header[19] == 2;
}

// The catalog as an SQLite URI name, every byte outside the unreserved set percent-escaped, so
// that no character of the path reads as a URI parameter.
std::string immutable_uri(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : path) {
        if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(kHex[c >> 4]);
            uri.push_back(kHex[c & 15]);
        }
    }
    return uri + "?immutable=1";
}

// SQLite's advice for database files from outside: defensive mode (no writes to the schema or
// shadow tables), no functions or virtual tables from the schema that are not marked harmless, no
// views at all (the readers name tables only), checked cell sizes, no attached files, and bounded
// texts. Temporary tables and sorts stay in memory, where the guard bounds them, instead of in
// hidden files on the disk that nothing bounds.
DbStatus harden(Connection& db) {
    sqlite3* raw = db.handle();
    const std::pair<int, int> settings[] = {{SQLITE_DBCONFIG_DEFENSIVE, 1},
                                            {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                                            {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
                                            {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0}};
    for (const auto& [option, value] : settings)
        if (sqlite3_db_config(raw, option, value, nullptr) != SQLITE_OK) return std::unexpected(db.error_text());
    sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, kCatalogLengthLimit);
    sqlite3_limit(raw, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, kCatalogPatternLimit);
    sqlite3_limit(raw, SQLITE_LIMIT_ATTACHED, 0);
    return db.exec("PRAGMA trusted_schema = OFF; PRAGMA cell_size_check = ON; PRAGMA mmap_size = 0; "
                   "PRAGMA temp_store = MEMORY");
}

}  // namespace

CatalogDb::CatalogDb(Connection db, const std::string& catalog)
    : guard_(std::make_unique<CatalogGuard>(db.handle(), catalog)), db_(std::move(db)) {}

std::optional<std::string> CatalogDb::not_a_table(std::initializer_list<std::string_view> tables) {
    // Names compare as SQLite compares them, ASCII letters without regard to case. A schema that
    // cannot be read is passed over: the reader's own statement meets the same failure and says so.
    auto rows = db_.prepare(
        "SELECT type, sql LIKE 'CREATE VIRTUAL TABLE%' FROM sqlite_schema "
        "WHERE name = ?1 COLLATE NOCASE AND type <> 'trigger'");
    if (!rows) return std::nullopt;
    for (const auto table : tables) {
        rows->reset();
        if (!rows->bind_text(1, table)) return std::nullopt;
        auto found = rows->step();
        if (!found || !*found) continue;
        const auto type = rows->read_text(0).value_or("");
        const bool is_virtual = rows->read_i64(1).value_or(0) == 1;
        if (type == "table" && !is_virtual) {
            if (computes_on_read(table))
                return std::string(table) + " has columns computed while it is read, not a plain table";
            continue;
        }
        const std::string kind = is_virtual ? "a virtual table" : type == "index" ? "an index" : "a " + type;
        return std::string(table) + " is " + kind + ", not a table";
    }
    return std::nullopt;
}

bool CatalogDb::computes_on_read(std::string_view table) {
    // A virtual generated column (hidden 2) runs its expression for every row read: one call on
    // long texts is one instruction, which no progress handler interrupts. Stored ones (hidden 3)
    // are read like any value.
    auto columns = db_.prepare("SELECT 1 FROM pragma_table_xinfo(?1) WHERE hidden = 2");
    if (!columns || !columns->bind_text(1, table)) return false;
    return columns->step().value_or(false);
}

DbResult<Statement> CatalogDb::prepare_on_tables(std::initializer_list<std::string_view> tables,
                                                 std::string_view sql) {
    if (auto odd = not_a_table(tables)) return std::unexpected(std::move(*odd));
    return db_.prepare(sql);
}

DbResult<CatalogDb> open_catalog_db(const std::string& path) {
    // SQLite would wait forever on a FIFO named like a catalog, and read a device without end.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return std::unexpected("Unable to open database file: " + path);
    // A write-ahead-log catalog with no log beside it holds everything in its file, and its owner
    // writes to a new log before it changes the file: opened as immutable, SQLite reads it without
    // creating the log and index files it would otherwise leave next to it. While the owner has it
    // open (the log exists) it is read the usual way, recent commits in the log included; and so
    // is every other catalog, whose owner's locks must be honoured, with the busy timeout.
    const bool settled = !exists(path + "-wal") && in_log_mode(path);
    auto opened = settled ? Connection::open(immutable_uri(path), kCatalogOpenFlags | SQLITE_OPEN_URI,
                                             kCatalogBusyTimeoutMs)
                          : Connection::open(path, kCatalogOpenFlags, kCatalogBusyTimeoutMs);
    if (opened) {
        if (auto hardened = harden(*opened); !hardened)
            return std::unexpected("Failed to open database: " + hardened.error());
        return CatalogDb(std::move(*opened), path);
    }
    const std::string& error = opened.error();
    if (error.find("database is locked") != std::string::npos)
        return std::unexpected("Database is locked. Please close the application and try again.");
    if (error.find("unable to open") != std::string::npos)
        return std::unexpected("Unable to open database file: " + path);
    return std::unexpected("Failed to open database: " + error);
}

std::optional<std::string> column_text(const Statement& row, int column) {
    // Checked first so that a row of NULLs costs no error text: a hostile catalog may send millions.
    if (row.column_type(column) != SQLITE_TEXT) return std::nullopt;
    auto text = row.read_text(column);
    if (!text || text->find('\0') != std::string::npos) return std::nullopt;
    return std::move(*text);
}

std::vector<std::string> collect_text_column(CatalogDb& db, Statement& rows) {
    return collect_rows(db, rows, [](const Statement& row) { return column_text(row, 0); });
}

}  // namespace dupliscope
