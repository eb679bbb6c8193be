#pragma once
// Reader of the Windows Photos app: its database names the library folders, and the folders are
// walked with the folder scanner to list the photos.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/catalog_db.hpp"

namespace dupliscope {

// The photos found in the library folders that the app's database (in `folder`, or below it) names.
// When nothing is found the error text explains why.
PathListResult read_windows_photos(const std::string& folder);

// Runs a one-row statement and reads its column 0 as a signed integer.
DbResult<int64_t> count_rows(CatalogDb& db, std::string_view sql);

// Whether a table name, lower-cased, contains one of the words that suggest photo data.
bool is_photo_related_table(std::string_view name);
// The photo-related names, in the order given.
std::vector<std::string> photo_related_tables(const std::vector<std::string>& names);

}  // namespace dupliscope
