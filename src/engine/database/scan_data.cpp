/*
 * Stops at the first DELETE that fails and hands its error back; running it again later is
 * harmless, because a DELETE on an emptied table succeeds.
 */
#include "engine/database/scan_data.hpp"

namespace dupliscope {

DbStatus clear_scan_tables(LibraryDb& db) {
    // Members go before their groups.
    static constexpr const char* kSteps[] = {
        "DELETE FROM photos",
        "DELETE FROM similarity_pairs",
        "DELETE FROM similarity_group_photos",
        "DELETE FROM similarity_groups",
        "DELETE FROM settings WHERE key = 'similarity_threshold'",
    };
    for (const char* sql : kSteps)
        if (auto ran = db.exec(sql); !ran) return ran;
    return {};
}

}  // namespace dupliscope
