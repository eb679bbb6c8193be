#pragma once
// Emptying the results of earlier scans: the photos, the similarity tables and the threshold of
// the stored groups. The user's settings and the action history stay.
#include "engine/database/library_db.hpp"

namespace dupliscope {

// Runs each DELETE on its own (no enclosing transaction): the first failure stops the sequence
// and what ran before it stays done. AUTOINCREMENT counters survive, so group ids are never reused.
DbStatus clear_scan_tables(LibraryDb& db);

}  // namespace dupliscope
