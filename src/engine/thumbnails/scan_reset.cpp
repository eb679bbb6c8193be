#include "engine/thumbnails/scan_reset.hpp"

#include "engine/database/scan_data.hpp"
#include "engine/thumbnails/thumbnail_cache.hpp"

namespace dupliscope {

DbStatus start_fresh_scan(LibraryDb& db) {
    if (auto cleared = clear_scan_tables(db); !cleared) return cleared;
    (void)db.exec("VACUUM");  // only gives space back; the scan does not depend on it
    thumbnail_cache().clear();
    return {};
}

}  // namespace dupliscope
