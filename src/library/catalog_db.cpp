#include "library/catalog_db.hpp"

#include <sys/stat.h>

#include <cctype>

namespace dupliscope {

namespace {

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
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

}  // namespace

DbResult<Connection> open_catalog_db(const std::string& path) {
    // SQLite would wait forever on a FIFO named like a catalog, and read a device without end.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return std::unexpected("Unable to open database file: " + path);
    // With no log or journal beside it, everything the catalog holds is in its file: opened as
    // immutable, SQLite reads it without creating the log and index files a write-ahead-log
    // catalog otherwise gets next to it. While its owner has it open (a log or journal exists),
    // it is read the usual way, recent commits in the log included.
    const bool settled = !exists(path + "-wal") && !exists(path + "-journal");
    auto opened = settled ? Connection::open(immutable_uri(path), kCatalogOpenFlags | SQLITE_OPEN_URI,
                                             kCatalogBusyTimeoutMs)
                          : Connection::open(path, kCatalogOpenFlags, kCatalogBusyTimeoutMs);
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
