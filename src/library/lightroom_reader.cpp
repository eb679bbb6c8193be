#include "library/lightroom_reader.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "library/catalog_files.hpp"
#include "library/image_paths.hpp"

namespace dupliscope {

namespace {

constexpr const char* kClassicStatement =
    "SELECT AgLibraryRootFolder.absolutePath, AgLibraryFolder.pathFromRoot, AgLibraryFile.baseName, "
    "AgLibraryFile.extension "
    "FROM AgLibraryFile "
    "INNER JOIN AgLibraryFolder ON AgLibraryFile.folder = AgLibraryFolder.id_local "
    "INNER JOIN AgLibraryRootFolder ON AgLibraryFolder.rootFolder = AgLibraryRootFolder.id_local "
    "WHERE AgLibraryFile.baseName IS NOT NULL AND AgLibraryFile.extension IS NOT NULL";

constexpr std::array<std::string_view, 5> kCacheDatabaseNames = {
    "Lightroom Catalog.lrcat", "catalog.lrcat", "lightroom.db", "library.db", "Lightroom.db"};

// Each statement with the one table it reads.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kCacheStatements = {{
    {"photos", "SELECT localPath FROM photos WHERE localPath IS NOT NULL"},
    {"assets", "SELECT path FROM assets WHERE path IS NOT NULL"},
    {"images", "SELECT filePath FROM images WHERE filePath IS NOT NULL"},
}};

std::optional<std::string> first_existing_name(const std::string& folder) {
    for (auto name : kCacheDatabaseNames) {
        auto candidate = join_path(folder, name);
        if (path_exists(candidate)) return candidate;
    }
    return std::nullopt;
}

// The cache database: a known name at the top of the folder, else the first listed entry that is a
// sub-folder holding a known name or a file ending exactly in "db" or "lrcat".
std::optional<std::string> find_cache_database(const std::string& folder) {
    if (auto top = first_existing_name(folder)) return top;
    for (const auto& item : list_folder(folder)) {
        if (is_folder(item.path)) {
            if (auto inner = first_existing_name(item.path)) return inner;
            continue;
        }
        const auto ext = name_extension(item.name);
        if (ext == std::optional<std::string_view>("db") || ext == std::optional<std::string_view>("lrcat"))
            return item.path;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> lightroom_row_path(const Statement& row) {
    auto root = column_text(row, 0);
    if (!root) return std::nullopt;
    auto from_root = column_text(row, 1);
    auto base_name = column_text(row, 2);
    auto extension = column_text(row, 3);
    if (!from_root || !base_name || !extension) return std::nullopt;

    // The folder below the root is stored with leading separators of either kind; they must not make
    // it an absolute path of its own.
    std::string_view below(*from_root);
    below.remove_prefix(std::min(below.find_first_not_of('/'), below.size()));
    below.remove_prefix(std::min(below.find_first_not_of('\\'), below.size()));

    std::string path = *root;
    if (!below.empty()) path = join_path(path, below);
    return join_path(path, *base_name + "." + *extension);
}

namespace {

std::string failed_query(const std::string& error) {
    return "Failed to query Lightroom catalog. Error: " + error +
           ". The catalog format may be incompatible or corrupted.";
}

PathListResult read_classic_rows(CatalogDb& db) {
    auto rows = db.prepare_on_tables({"AgLibraryFile", "AgLibraryFolder", "AgLibraryRootFolder"}, kClassicStatement);
    if (!rows) return std::unexpected(failed_query(rows.error()));
    // The statement takes no parameters, so starting it cannot fail; a failing first step ends the
    // rows like any later one.
    auto paths = filter_supported_images(collect_rows(db, *rows, lightroom_row_path));
    if (paths.empty())
        return std::unexpected(
            "No photos found in Lightroom catalog. The catalog may be empty or use an unsupported format.");
    return paths;
}

PathListResult read_cache_rows(CatalogDb& db) {
    for (auto [table, sql] : kCacheStatements) {
        auto rows = db.prepare_on_tables({table}, sql);
        if (!rows) continue;  // another cache layout; try the next table
        auto paths = filter_supported_images(collect_text_column(db, *rows));
        if (!paths.empty()) return paths;
    }
    return std::unexpected(
        "Unable to read Lightroom CC library. The local cache may not contain synced photos.");
}

}  // namespace

PathListResult read_lightroom_catalog(const std::string& catalog) {
    if (!path_exists(catalog)) return std::unexpected("Lightroom catalog not found: " + catalog);
    auto db = open_catalog_db(catalog);
    if (!db) return std::unexpected(db.error());
    return db->answer(read_classic_rows(*db));
}

PathListResult read_lightroom_cc(const std::string& folder) {
    const auto database = find_cache_database(folder);
    if (!database)
        return std::unexpected(
            "Lightroom CC database not found. Make sure Lightroom CC is installed and has synced photos "
            "locally.");
    const std::string_view file_name = std::string_view(*database).substr(database->rfind('/') + 1);
    if (name_extension(file_name) == std::optional<std::string_view>("lrcat"))
        return read_lightroom_catalog(*database);

    auto db = open_catalog_db(*database);
    if (!db) return std::unexpected(db.error());
    return db->answer(read_cache_rows(*db));
}

}  // namespace dupliscope
