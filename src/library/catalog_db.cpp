#include "library/catalog_db.hpp"

namespace dupliscope {

DbResult<Connection> open_catalog_db(const std::string& path) {
    auto opened = Connection::open(path, kCatalogOpenFlags, kCatalogBusyTimeoutMs);
    if (opened) return opened;
    const std::string& error = opened.error();
    if (error.find("database is locked") != std::string::npos)
        return std::unexpected("Database is locked. Please close the application and try again.");
    if (error.find("unable to open") != std::string::npos)
        return std::unexpected("Unable to open database file: " + path);
    return std::unexpected("Failed to open database: " + error);
}

std::optional<std::string> column_text(const Statement& row, int column) {
    auto text = row.read_text(column);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::vector<std::string> collect_text_column(Statement& rows) {
    return collect_rows(rows, [](const Statement& row) { return column_text(row, 0); });
}

}  // namespace dupliscope
