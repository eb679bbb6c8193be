#include "app/commands_status.hpp"

#include "app/command_args.hpp"
#include "engine/core/records_json.hpp"
#include "engine/database/group_queries.hpp"
#include "engine/database/photo_queries.hpp"
#include "engine/database/scan_data.hpp"
#include "engine/database/settings.hpp"
#include "engine/thumbnails/thumbnail_cache.hpp"

// Each command opens its own connection, which closes when the command returns, before the
// dispatcher sends the answer.

namespace dupliscope {

CommandResult cmd_get_scan_metadata(const Json&, CommandContext& ctx) {
    auto db = open_library(ctx);
    if (!db) return std::unexpected(db.error());
    auto metadata = load_scan_metadata(*db);
    if (!metadata) return std::unexpected(metadata.error());
    return *metadata ? to_json(**metadata) : Json(nullptr);
}

CommandResult cmd_has_scan_results(const Json&, CommandContext& ctx) {
    // The first command of every scan the page starts: a damaged library it meets is set aside and
    // the question asked again of the fresh one, so the scan goes on.
    bool found = false;
    auto db = open_library_for(ctx, [&](LibraryDb& db) -> DbStatus {
        auto groups = has_similarity_groups(db);
        if (!groups) return std::unexpected(groups.error());
        // Asked in every case: a failing exact-duplicate query is reported even when groups exist.
        auto duplicates = has_exact_duplicates(db);
        if (!duplicates) return std::unexpected(duplicates.error());
        found = *groups || *duplicates;
        return {};
    });
    if (!db) return std::unexpected(db.error());
    return Json(found);
}

CommandResult cmd_get_photo_count(const Json&, CommandContext& ctx) {
    auto db = open_library(ctx);
    if (!db) return std::unexpected(db.error());
    auto count = count_photos(*db);
    if (!count) return std::unexpected(count.error());
    return Json(*count);
}

CommandResult cmd_get_scanned_threshold(const Json&, CommandContext& ctx) {
    auto db = open_library(ctx);
    if (!db) return std::unexpected(db.error());
    auto level = get_similarity_threshold(*db);
    if (!level) return std::unexpected(level.error());
    return *level ? Json(**level) : Json(nullptr);
}

CommandResult cmd_get_photo_debug_info(const Json& args, CommandContext& ctx) {
    const std::string path = CommandArgs("get_photo_debug_info", args).text("path");
    auto db = open_library(ctx);
    if (!db) return std::unexpected(db.error());
    auto record = get_photo_record(*db, path);
    if (!record) return std::unexpected(record.error());
    return *record ? to_json(**record) : Json(nullptr);
}

CommandResult cmd_clear_database(const Json&, CommandContext& ctx) {
    // Each step stands on its own: the first failure stops the sequence and what ran before it
    // stays done; the thumbnails are only dropped when everything succeeded. A damaged library met
    // on the way is set aside and the fresh one cleared, as the scan that asked for it expects.
    auto db = open_library_for(ctx, [](LibraryDb& db) -> DbStatus {
        if (auto cleared = clear_scan_tables(db); !cleared) return cleared;
        for (const char* sql : {"DELETE FROM scan_metadata", "VACUUM"})
            if (auto ran = db.exec(sql); !ran) return ran;
        return {};
    });
    if (!db) return std::unexpected(db.error());
    thumbnail_cache().clear();
    return Json(nullptr);
}

}  // namespace dupliscope
