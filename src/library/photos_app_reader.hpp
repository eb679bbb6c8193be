#pragma once
// Reader of Apple Photos, Aperture and iPhoto library folders.
#include <optional>
#include <string>

#include "library/catalog_db.hpp"

namespace dupliscope {

// One asset-table row (ZDIRECTORY, ZFILENAME) as a path under the library's "originals" folder, or
// its "Masters" folder when there is no "originals".
std::optional<std::string> photos_asset_row_path(const Statement& row, const std::string& library);
// One RKMaster row (imagePath) as a path under the library's "Masters" folder.
std::optional<std::string> aperture_master_row_path(const Statement& row, const std::string& library);

// The supported photos listed by `database`, with paths under the `library` folder.
PathListResult read_photos_app_library(const std::string& database, const std::string& library);

// The library's database (database/Photos.sqlite, else database/photos.db) and its photos.
PathListResult read_photos_app_folder(const std::string& library);

}  // namespace dupliscope
