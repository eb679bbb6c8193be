#pragma once
// Read-only access to another application's SQLite catalog. Nothing is ever written through these
// connections, and opening never creates the database file. A catalog is untrusted input: its
// connection takes SQLite's defensive settings, keeps its temporary data in memory, and is bounded
// in work and memory by a guard that also answers a scan cancel.
#include <sqlite3.h>

#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/database/sqlite.hpp"
#include "library/catalog_guard.hpp"

namespace dupliscope {

// Read-only, no create flag, no URI names from outside (a path such as "file:x" is a plain file
// name; the opener makes its own URI of a path, escaped).
inline constexpr int kCatalogOpenFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
inline constexpr int kCatalogBusyTimeoutMs = 5000;

// The photo paths a reader answers, in the catalog's row order, duplicates kept.
using PathList = std::vector<std::string>;
using PathListResult = std::expected<PathList, std::string>;

// Longest text or blob a catalog statement may read or produce. The longest path a catalog can
// name (32,767 UTF-16 units, up to three bytes each in UTF-8) fits; a row holding more fails its
// statement. Any one function call on texts this long (instr, replace, like) ends within
// milliseconds, so the guard, which is called between instructions, is never kept waiting.
inline constexpr int kCatalogLengthLimit = 128 * 1024;
// Longest LIKE or GLOB pattern; the readers' own patterns are a few characters.
inline constexpr int kCatalogPatternLimit = 256;

// One guarded catalog connection.
class CatalogDb {
  public:
    CatalogDb(Connection db, const std::string& catalog);

    DbResult<Statement> prepare(std::string_view sql) { return db_.prepare(sql); }
    // Prepares `sql` only when each of the `tables` it reads is an ordinary table in the catalog's
    // schema. Otherwise the error describes the first that is not, e.g. "AgLibraryFile is a view,
    // not a table". A name the schema lacks passes here, and the statement fails on it.
    DbResult<Statement> prepare_on_tables(std::initializer_list<std::string_view> tables, std::string_view sql);
    // The first of `tables` that the catalog's schema holds as something other than an ordinary
    // table, or as a table with a column computed while it is read (whose expression is the
    // catalog's own code), described for the user; nothing when each is a plain table or absent.
    std::optional<std::string> not_a_table(std::initializer_list<std::string_view> tables);

    // Why the guard stopped the reading, if it did: every answer of a reader passes through
    // `answer`, so a stopped reading never answers the partial list it gathered.
    const std::optional<std::string>& stopped() const { return guard_->stopped(); }
    template <class T>
    std::expected<T, std::string> answer(std::expected<T, std::string> result) const {
        if (stopped()) return std::unexpected(*stopped());
        return result;
    }
    uint64_t steps() const { return guard_->steps(); }
    // Counts row text gathered by the reader; false once the reading is stopped.
    bool gathered(uint64_t bytes) { return guard_->gathered(bytes); }

  private:
    bool computes_on_read(std::string_view table);

    // Declared first so that it outlives the connection whose handler points at it.
    std::unique_ptr<CatalogGuard> guard_;
    Connection db_;
};

// Opens the catalog; the error is the text shown to the user. A file that is not a database opens
// here and fails at its first statement.
DbResult<CatalogDb> open_catalog_db(const std::string& path);

// Steps through the rows of a started statement of `db` and keeps what `row_path` makes of each
// row. A row it cannot read (nothing answered) is skipped; a stepping failure ends the rows and
// keeps what was gathered before it, and so does the guard stopping the reading, which the
// reader's answer then reports.
template <class RowFn>
std::vector<std::string> collect_rows(CatalogDb& db, Statement& rows, RowFn&& row_path) {
    std::vector<std::string> out;
    for (;;) {
        auto has_row = rows.step();
        if (!has_row || !*has_row) break;
        if (std::optional<std::string> value = row_path(static_cast<const Statement&>(rows))) {
            if (!db.gathered(value->size())) break;
            out.push_back(std::move(*value));
        }
    }
    return out;
}

// Column 0 of every row that holds valid UTF-8 TEXT; other values (NULL, numbers, blobs) are
// skipped, never converted. Never fails.
std::vector<std::string> collect_text_column(CatalogDb& db, Statement& rows);

// Column `column` of the current row when it is TEXT with valid UTF-8 that a path can carry: a text
// holding a NUL is refused, as a file name would end at it ("notes.txt\0.jpg" names notes.txt).
std::optional<std::string> column_text(const Statement& row, int column);

}  // namespace dupliscope
