#pragma once
// The first step of a folder scan and of a catalog import: the results of the previous scan go.
#include "engine/database/library_db.hpp"

namespace dupliscope {

// Empties the photos, the similarity tables and the stored threshold (stopping at the first
// failure), gives the space back and drops the cached thumbnails.
DbStatus start_fresh_scan(LibraryDb& db);

}  // namespace dupliscope
