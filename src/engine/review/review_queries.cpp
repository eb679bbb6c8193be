/*
 * Changes the selection marks and the action history of the library. Simple changes are one
 * statement each, while replacing the selection clears and marks inside one transaction. Setting a
 * single mark and setting many share one helper that runs a prepared update, and the first failing
 * step's error goes back to the caller.
 */
#include "engine/review/review_queries.hpp"

namespace dupliscope {

namespace {

constexpr const char* kClearSelections = "UPDATE photos SET selected = 0";
constexpr const char* kSetSelected = "UPDATE photos SET selected = ?1 WHERE path = ?2";

DbStatus run_set_selected(Statement& update, const std::string& path, bool selected) {
    // One prepared statement serves path after path, so the previous run is reset before new
    // values are bound.
    update.reset();
    if (auto b = update.bind_bool(1, selected); !b) return b;
    if (auto b = update.bind_text(2, path); !b) return b;
    if (auto ran = update.execute(); !ran) return std::unexpected(ran.error());
    return {};
}

}  // namespace

DbStatus clear_all_selections(LibraryDb& db) {
    return db.exec(kClearSelections);
}

DbStatus set_photo_selected(LibraryDb& db, const std::string& path, bool selected) {
    auto update = db.prepare(kSetSelected);
    if (!update) return std::unexpected(update.error());
    return run_set_selected(*update, path, selected);
}

DbStatus replace_selections(LibraryDb& db, const std::vector<std::string>& paths) {
    return in_transaction(db, [&]() -> DbStatus {
        // Clearing has to come first: run after the loop, it would wipe the new marks.
        if (auto cleared = db.exec(kClearSelections); !cleared) return cleared;
        if (paths.empty()) return {};
        auto update = db.prepare(kSetSelected);
        if (!update) return std::unexpected(update.error());
        // The first path that fails ends the lambda with its error. A path listed twice is just
        // marked again.
        for (const auto& path : paths)
            if (auto marked = run_set_selected(*update, path, true); !marked) return marked;
        return {};
    });
}

DbStatus delete_action_history_row(LibraryDb& db, int64_t id) {
    auto del = db.prepare("DELETE FROM action_history WHERE id = ?1");
    if (!del) return std::unexpected(del.error());
    if (auto b = del->bind_i64(1, id); !b) return b;
    if (auto ran = del->execute(); !ran) return std::unexpected(ran.error());
    return {};
}

DbStatus clear_action_history_rows(LibraryDb& db) {
    return db.exec("DELETE FROM action_history");
}

}  // namespace dupliscope
