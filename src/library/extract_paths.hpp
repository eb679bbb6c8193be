#pragma once
// The photo paths of another application's library, read by the reader of its kind.
#include <string>

#include "library/catalog_db.hpp"
#include "library/library_type.hpp"

namespace dupliscope {

// `path` is the catalog file or library folder, passed to the reader unchanged. Answers the paths
// in the catalog's order, or one error text written for the user.
PathListResult extract_library_paths(LibraryType type, const std::string& path);

}  // namespace dupliscope
