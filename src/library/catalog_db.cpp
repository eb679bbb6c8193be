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

}  // namespace

DbResult<Connection> open_catalog_db(const std::string& path) {
    // SQLite would wait forever on a FIFO named like a catalog, and read a device without end.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return std::unexpected("Unable to open database file: " + path);
    // A write-ahead-log catalog with no log beside it holds everything in its file, and its owner
    // writes to a new log before it changes the file: opened as immutable, SQLite reads it without
    // creating the log and index files it would otherwise leave next to it. While the owner has it
    // open (the log exists) it is read the usual way, recent commits in the log included; and so
    // is every other catalog, whose owner's locks must be honoured.
    const bool settled = !exists(path + "-wal") && in_log_mode(path);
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
