#pragma once
// Readers of Lightroom catalogs: the Classic catalog file and the local cache folder of the
// cloud-synced edition.
#include <optional>
#include <string>

#include "library/catalog_db.hpp"

namespace dupliscope {

// One row of the Classic catalog statement (absolutePath, pathFromRoot, baseName, extension) as a
// path, or nothing when any of the four is not readable text.
std::optional<std::string> lightroom_row_path(const Statement& row);

// The supported photos of a Classic catalog file, in row order.
PathListResult read_lightroom_catalog(const std::string& catalog);

// The supported photos of the cloud edition's local cache folder.
PathListResult read_lightroom_cc(const std::string& folder);

}  // namespace dupliscope
