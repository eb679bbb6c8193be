#pragma once
// Read-only access to another application's SQLite catalog. Nothing is ever written through these
// connections, and opening never creates the database file.
#include <sqlite3.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/database/sqlite.hpp"

namespace dupliscope {

// Read-only, no create flag, no URI names from outside (a path such as "file:x" is a plain file
// name; the opener makes its own URI of a path, escaped).
inline constexpr int kCatalogOpenFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
inline constexpr int kCatalogBusyTimeoutMs = 5000;

// The photo paths a reader answers, in the catalog's row order, duplicates kept.
using PathList = std::vector<std::string>;
using PathListResult = std::expected<PathList, std::string>;

// Opens the catalog; the error is the text shown to the user. A file that is not a database opens
// here and fails at its first statement.
DbResult<Connection> open_catalog_db(const std::string& path);

// Steps through the rows of a started statement and keeps what `row_path` makes of each row. A row
// it cannot read (nothing answered) is skipped; a stepping failure ends the rows and keeps what was
// gathered before it.
template <class RowFn>
std::vector<std::string> collect_rows(Statement& rows, RowFn&& row_path) {
    std::vector<std::string> out;
    for (;;) {
        auto has_row = rows.step();
        if (!has_row || !*has_row) break;
        if (std::optional<std::string> value = row_path(static_cast<const Statement&>(rows)))
            out.push_back(std::move(*value));
    }
    return out;
}

// Column 0 of every row that holds valid UTF-8 TEXT; other values (NULL, numbers, blobs) are
// skipped, never converted. Never fails.
std::vector<std::string> collect_text_column(Statement& rows);

// Column `column` of the current row when it is TEXT with valid UTF-8.
std::optional<std::string> column_text(const Statement& row, int column);

}  // namespace dupliscope
