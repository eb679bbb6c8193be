/*
 * Lists the photos of a Photos or Aperture library folder by finding its database, querying the
 * tables it may hold and turning rows into paths below the library folder. The asset tables are
 * tried first and RKMaster last, and the first one that yields a supported photo supplies the
 * whole answer. Results of different tables are not merged.
 */
#include "library/photos_app_reader.hpp"

#include <array>
#include <string_view>

#include "library/catalog_files.hpp"
#include "library/image_paths.hpp"

namespace dupliscope {

namespace {

constexpr std::array<std::string_view, 2> kAssetTables = {"ZGENERICASSET", "ZASSET"};

// A table name cannot be a bound parameter, so it is joined into the text; the only caller passes
// the constants of kAssetTables.
std::string asset_statement(std::string_view table) {
    return "SELECT ZDIRECTORY, ZFILENAME FROM " + std::string(table) +
           " WHERE ZFILENAME IS NOT NULL AND ZDIRECTORY IS NOT NULL AND ZTRASHEDSTATE = 0 AND ZKIND = 0";
}

constexpr const char* kMasterStatement =
    "SELECT imagePath FROM RKMaster WHERE imagePath IS NOT NULL AND isInTrash = 0";

}  // namespace

std::optional<std::string> photos_asset_row_path(const Statement& row, const std::string& library) {
    auto directory = column_text(row, 0);
    auto file_name = column_text(row, 1);
    if (!directory || !file_name) return std::nullopt;
    const auto originals = join_path(library, "originals");
    // Tested anew for each row. Directory "0" and file "a.jpg" give originals/0/a.jpg, or
    // Masters/0/a.jpg when there is no originals folder; whether the photo itself exists is not
    // checked.
    const auto base = path_exists(originals) ? originals : join_path(library, "Masters");
    return join_path(join_path(base, *directory), *file_name);
}

std::optional<std::string> aperture_master_row_path(const Statement& row, const std::string& library) {
    auto image_path = column_text(row, 0);
    if (!image_path) return std::nullopt;
    return join_path(join_path(library, "Masters"), *image_path);
}

namespace {

PathListResult read_library_rows(CatalogDb& db, const std::string& library) {
    // Newer libraries name the asset table differently; a table that is missing, or that is not a
    // table, is simply passed over.
    for (auto table : kAssetTables) {
        auto rows = db.prepare_on_tables({table}, asset_statement(table));
        if (!rows) continue;
        auto paths = filter_supported_images(
            collect_rows(db, *rows, [&](const Statement& row) { return photos_asset_row_path(row, library); }));
        // A table that can be read but gives no supported photo does not end the search.
        if (!paths.empty()) return paths;
    }
    if (auto rows = db.prepare_on_tables({"RKMaster"}, kMasterStatement)) {
        auto paths = filter_supported_images(collect_rows(
            db, *rows, [&](const Statement& row) { return aperture_master_row_path(row, library); }));
        if (!paths.empty()) return paths;
    }
    // Failed prepares were passed over above, so their error texts do not reach the user; this one
    // text covers them and empty tables alike.
    return std::unexpected(
        "No photos found. The Photos library format may be unsupported for this macOS version.");
}

}  // namespace

PathListResult read_photos_app_library(const std::string& database, const std::string& library) {
    auto db = open_catalog_db(database);
    if (!db) return std::unexpected(db.error());
    return db->answer(read_library_rows(*db, library));
}

PathListResult read_photos_app_folder(const std::string& library) {
    const auto database_folder = join_path(library, "database");
    const auto primary = join_path(database_folder, "Photos.sqlite");
    // The choice rests on existence alone: if Photos.sqlite is there but cannot be opened or lists
    // nothing, its error is the answer and photos.db is not tried.
    if (path_exists(primary)) return read_photos_app_library(primary, library);
    const auto fallback = join_path(database_folder, "photos.db");
    if (path_exists(fallback)) return read_photos_app_library(fallback, library);
    return std::unexpected("Photos database not found at: " + primary);
}

}  // namespace dupliscope
