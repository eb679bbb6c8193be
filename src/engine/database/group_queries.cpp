/*
 * Stores and reads back similarity groups, removes paths from groups and pairs, and keeps the
 * single scan-metadata row and the history of file actions. A group is one row in
 * similarity_groups plus one row per member in similarity_group_photos, and the functions that
 * change both tables keep the stored photo_count in step with the members. Changes that span
 * several statements mostly run through in_transaction, and long path lists go through the chunked
 * IN lists. The similarity level is saved separately, after the groups it describes are committed.
 * Failures travel back as the error side of the result, so each step is checked before the next
 * one runs.
 */
#include "engine/database/group_queries.hpp"

#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "engine/database/in_list_chunks.hpp"
#include "engine/database/photo_queries.hpp"
#include "engine/database/settings.hpp"

namespace dupliscope {

namespace {

// Reads columns into record fields in order and keeps the first failure; later reads are skipped.
struct FieldReader {
    // Empty until a read fails; callers check it once after the last field instead of after every
    // column.
    std::optional<std::string> error;

    // The column read has already run as the argument by the time this is entered. After a failure
    // its value is dropped and the field keeps its default, so the caller must look at error
    // before it uses the record.
    template <class T>
    void operator()(DbResult<T>&& value, T& field) {
        if (error) return;
        if (!value)
            error = std::move(value.error());
        else
            field = std::move(*value);
    }
};

}  // namespace

namespace {

// Inserts the groups of two or more paths, each with its members; answers how many were stored.
// Runs inside the caller's transaction.
DbResult<uint64_t> insert_groups(LibraryDb& db, const std::vector<std::vector<std::string>>& groups,
                                 uint32_t threshold) {
    // Both statements are prepared once and reused for every group and member, with a reset before
    // each new set of values.
    auto group_stmt = db.prepare("INSERT INTO similarity_groups (threshold, photo_count) VALUES (?1, ?2)");
    if (!group_stmt) return std::unexpected(group_stmt.error());
    auto member_stmt =
        db.prepare("INSERT INTO similarity_group_photos (group_id, photo_path) VALUES (?1, ?2)");
    if (!member_stmt) return std::unexpected(member_stmt.error());
    uint64_t count = 0;
    for (const auto& group : groups) {
        // A group of one path is passed over and not counted: groups of sizes 3, 1 and 2 store two
        // groups and answer 2.
        if (group.size() < 2) continue;
        // SQLite refuses new values on a statement that has been stepped and not reset, so the
        // reset has to come before the binds.
        group_stmt->reset();
        DbStatus bound = group_stmt->bind_i64(1, threshold);
        if (bound) bound = group_stmt->bind_u64(2, group.size());
        if (!bound) return std::unexpected(bound.error());
        if (auto ran = group_stmt->execute(); !ran) return std::unexpected(ran.error());
        // Must be read before the members go in: each member insert creates a row of its own and
        // would change the last rowid. The id ties the members to their group.
        const int64_t id = db.last_insert_rowid();
        // The primary key is (group_id, photo_path), so a path listed twice in one group fails the
        // insert and with it the whole call.
        for (const auto& path : group) {
            member_stmt->reset();
            DbStatus b = member_stmt->bind_i64(1, id);
            if (b) b = member_stmt->bind_text(2, path);
            if (!b) return std::unexpected(b.error());
            if (auto ran = member_stmt->execute(); !ran) return std::unexpected(ran.error());
        }
        ++count;
    }
    return count;
}

// Members go before their groups, so no member row is left pointing at a group that is gone. It
// opens no transaction; a caller that needs both deletions to stand or fall together must supply
// one.
DbStatus delete_all_groups(LibraryDb& db) {
    for (const char* sql : {"DELETE FROM similarity_group_photos", "DELETE FROM similarity_groups"})
        if (auto done = db.exec(sql); !done) return done;
    return {};
}

}  // namespace

// Adds to whatever groups are already stored and clears nothing; replace_similarity_groups is the
// one that starts from an empty set. An empty list answers 0 and leaves the saved level as it was.
DbResult<uint64_t> save_similarity_groups(LibraryDb& db, const std::vector<std::vector<std::string>>& groups,
                                          uint32_t threshold) {
    if (groups.empty()) return 0;
    auto stored = in_transaction(db, [&] { return insert_groups(db, groups, threshold); });
    if (!stored) return stored;
    // The level describes the groups just committed; it is written only once they are stored.
    if (auto saved = set_similarity_threshold(db, threshold); !saved) return std::unexpected(saved.error());
    return stored;
}

// Answers the number of groups stored, which can be smaller than the number given, since
// insert_groups passes over groups of fewer than two paths. BEGIN IMMEDIATE takes the write lock
// before the first deletion, so a second writer waits at the start and not halfway through.
DbResult<uint64_t> replace_similarity_groups(LibraryDb& db,
                                             const std::vector<std::vector<std::string>>& groups,
                                             uint32_t threshold) {
    // Clearing and inserting commit together: two groupings saving at once each replace the
    // whole set, so the library holds one run's groups, never both.
    auto stored = in_transaction(
        db,
        [&]() -> DbResult<uint64_t> {
            if (auto cleared = delete_all_groups(db); !cleared) return std::unexpected(cleared.error());
            return insert_groups(db, groups, threshold);
        },
        "BEGIN IMMEDIATE");
    // With an empty list the old groups are gone and the answer is 0, but the saved level stays,
    // because there are no new groups for it to describe.
    if (!stored || groups.empty()) return stored;
    // The groups are already committed here, so an error from this step means that the level was
    // not saved, not that the groups were taken back.
    if (auto saved = set_similarity_threshold(db, threshold); !saved) return std::unexpected(saved.error());
    return stored;
}

DbStatus clear_similarity_groups(LibraryDb& db) {
    return delete_all_groups(db);
}

// Walks the groups by ascending id and runs a member query for each while the outer statement
// stays open. The members of a group come in whatever order SQLite yields them, as that query has
// no ORDER BY.
DbResult<std::vector<DuplicateGroup>> load_similarity_groups(LibraryDb& db) {
    auto groups_stmt = db.prepare("SELECT id, threshold FROM similarity_groups ORDER BY id");
    if (!groups_stmt) return std::unexpected(groups_stmt.error());
    std::vector<DuplicateGroup> groups;
    for (;;) {
        auto row = groups_stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto id = groups_stmt->read_i64(0);
        if (!id) return std::unexpected(id.error());

        auto members = db.prepare(
            "SELECT p.path, p.name, p.size, p.date_taken, p.date_created, p.width, p.height, p.selected "
            "FROM similarity_group_photos sgp JOIN photos p ON sgp.photo_path = p.path WHERE sgp.group_id = "
            "?1");
        if (!members) return std::unexpected(members.error());
        if (auto b = members->bind_i64(1, *id); !b) return std::unexpected(b.error());
        std::vector<ImageMetadata> photos;
        for (;;) {
            auto member = members->step();
            if (!member) return std::unexpected(member.error());
            if (!*member) break;
            // The columns are read by position from 0, so the order in the SELECT above must match
            // what read_photo_row expects; change both together.
            auto photo = read_photo_row(*members, 0);
            if (!photo) return std::unexpected(photo.error());
            photos.push_back(std::move(*photo));
        }
        // Members whose photo left the library drop out in the join; fewer than two is no group.
        if (photos.size() < 2) continue;
        // The database id becomes a text id, so the row with id 7 is answered as "group_7".
        groups.push_back(DuplicateGroup{"group_" + std::to_string(*id), std::move(photos)});
    }
    return groups;
}

// Counts the stored group rows without looking at their members. It can therefore answer true
// while load_similarity_groups returns nothing, when too few of the members still have a row in
// photos.
DbResult<bool> has_similarity_groups(LibraryDb& db) {
    auto count = db.query_i64("SELECT COUNT(*) FROM similarity_groups LIMIT 1");
    if (!count) return std::unexpected(count.error());
    return *count > 0;
}

// Answers the number of pair rows deleted. A pair whose two photos are both in the list counts
// once: for paths A and B and the pair (A, B), the pass that deletes it first takes the row away
// and a later one finds nothing.
DbResult<uint64_t> delete_similarity_pairs_for_paths(LibraryDb& db, const std::vector<std::string>& paths) {
    if (paths.empty()) return 0;
    return in_transaction(db, [&]() -> DbResult<uint64_t> {
        uint64_t deleted = 0;
        auto count_rows = [&](Statement& stmt) -> DbStatus {
            auto changed = stmt.execute();
            if (!changed) return std::unexpected(changed.error());
            deleted += static_cast<uint64_t>(*changed);
            return {};
        };
        // Both sides of a pair, chunk by chunk: photo_a first, then photo_b of the same chunk.
        const std::span<const std::string> all(paths);
        // Slicing at the same size as the helper uses makes each inner call run a single
        // statement, which gives the order photo_a, then photo_b for one chunk before the next
        // begins.
        for (size_t start = 0; start < all.size(); start += kInListChunk) {
            const auto chunk = all.subspan(start, std::min(kInListChunk, all.size() - start));
            if (auto ran = for_each_in_list_chunk<std::string>(
                    db, chunk, "DELETE FROM similarity_pairs WHERE photo_a IN (", ")", count_rows);
                !ran)
                return std::unexpected(ran.error());
            if (auto ran = for_each_in_list_chunk<std::string>(
                    db, chunk, "DELETE FROM similarity_pairs WHERE photo_b IN (", ")", count_rows);
                !ran)
                return std::unexpected(ran.error());
        }
        return deleted;
    });
}

DbResult<uint64_t> remove_paths_from_groups(LibraryDb& db, const std::vector<std::string>& paths) {
    if (paths.empty()) return 0;
    // It reads the affected groups before it deletes, so it must hold the write lock from the start.
    return in_transaction(
        db,
        [&]() -> DbResult<uint64_t> {
            // DISTINCT works within one statement only. A group whose members fall into several
            // chunks is reported by each of them, and the set reduces it to one id.
            std::unordered_set<int64_t> affected;
            // The ids must be gathered before the deletion, because the rows that link a path to
            // its group are the ones about to go.
            auto found = for_each_in_list_chunk<std::string>(
                db, paths, "SELECT DISTINCT group_id FROM similarity_group_photos WHERE photo_path IN (", ")",
                [&](Statement& stmt) -> DbStatus {
                    for (int64_t id : collect_group_ids(stmt)) affected.insert(id);
                    return {};
                });
            if (!found) return std::unexpected(found.error());

            uint64_t removed = 0;
            auto deleted = for_each_in_list_chunk<std::string>(
                db, paths, "DELETE FROM similarity_group_photos WHERE photo_path IN (", ")",
                [&](Statement& stmt) -> DbStatus {
                    auto changed = stmt.execute();
                    if (!changed) return std::unexpected(changed.error());
                    removed += static_cast<uint64_t>(*changed);
                    return {};
                });
            if (!deleted) return std::unexpected(deleted.error());
            // None of the paths was in a group, so there is nothing to recount.
            if (affected.empty()) return removed;

            // Recount only after every deletion, so a group that lost members in several chunks is
            // judged on what finally remains.
            const std::vector<int64_t> ids(affected.begin(), affected.end());
            // Holds the member count of each affected group that still has rows. GROUP BY gives no
            // row at all for a group that lost every member, so a missing id means zero.
            std::unordered_map<int64_t, int64_t> remaining;
            auto counted = for_each_in_list_chunk<int64_t>(
                db, ids, "SELECT group_id, COUNT(*) FROM similarity_group_photos WHERE group_id IN (",
                ") GROUP BY group_id", [&](Statement& stmt) -> DbStatus {
                    for (;;) {
                        auto row = stmt.step();
                        if (!row) return std::unexpected(row.error());
                        if (!*row) return {};
                        auto id = stmt.read_i64(0);
                        if (!id) return std::unexpected(id.error());
                        auto count = stmt.read_i64(1);
                        if (!count) return std::unexpected(count.error());
                        remaining[*id] = *count;
                    }
                });
            if (!counted) return std::unexpected(counted.error());

            for (int64_t id : ids) {
                const auto it = remaining.find(id);
                const int64_t left = it == remaining.end() ? 0 : it->second;
                // With members A, B and C, removing B leaves 2 and photo_count becomes 2. Removing
                // A and B leaves 1, so the row of C and the group itself are deleted below.
                if (left >= 2) {
                    auto stmt = db.prepare("UPDATE similarity_groups SET photo_count = ?1 WHERE id = ?2");
                    if (!stmt) return std::unexpected(stmt.error());
                    DbStatus bound = stmt->bind_i64(1, left);
                    if (bound) bound = stmt->bind_i64(2, id);
                    if (!bound) return std::unexpected(bound.error());
                    if (auto ran = stmt->execute(); !ran) return std::unexpected(ran.error());
                    continue;
                }
                // A group of one (or none) is no group any more: drop its last member and the group.
                for (const char* sql : {"DELETE FROM similarity_group_photos WHERE group_id = ?1",
                                        "DELETE FROM similarity_groups WHERE id = ?1"}) {
                    auto stmt = db.prepare(sql);
                    if (!stmt) return std::unexpected(stmt.error());
                    if (auto b = stmt->bind_i64(1, id); !b) return std::unexpected(b.error());
                    if (auto ran = stmt->execute(); !ran) return std::unexpected(ran.error());
                }
            }
            // Counts the member rows of the given paths only. A last member dropped together with
            // its group is not included: removing A and B from the group A, B, C answers 2, not 3.
            return removed;
        },
        "BEGIN IMMEDIATE");
}

// The row has the fixed id 1, which the table's CHECK also demands, so each save replaces the
// previous scan's row and the table holds one row at most.
DbStatus save_scan_metadata(LibraryDb& db, int64_t scan_date, const std::string& scan_type,
                            const std::string& scan_mode) {
    auto stmt = db.prepare(
        "INSERT OR REPLACE INTO scan_metadata (id, scan_date, scan_type, scan_mode) VALUES (1, ?1, ?2, ?3)");
    if (!stmt) return std::unexpected(stmt.error());
    DbStatus bound = stmt->bind_i64(1, scan_date);
    if (bound) bound = stmt->bind_text(2, scan_type);
    if (bound) bound = stmt->bind_text(3, scan_mode);
    if (!bound) return bound;
    if (auto ran = stmt->execute(); !ran) return std::unexpected(ran.error());
    return {};
}

// A library that has no scan recorded yet is not an error: the result succeeds with an empty
// optional, and callers must tell that apart from a failed read.
DbResult<std::optional<ScanMetadata>> load_scan_metadata(LibraryDb& db) {
    auto stmt = db.prepare("SELECT scan_date, scan_type, scan_mode FROM scan_metadata WHERE id = 1");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<ScanMetadata>{};
    ScanMetadata metadata;
    FieldReader read;
    read(stmt->read_i64(0), metadata.scan_date);
    read(stmt->read_text(1), metadata.scan_type);
    read(stmt->read_text(2), metadata.scan_mode);
    if (read.error) return std::unexpected(std::move(*read.error));
    return std::optional<ScanMetadata>{std::move(metadata)};
}

int64_t unix_seconds(std::chrono::system_clock::time_point when) {
    const auto since_epoch = when.time_since_epoch();
    // The sign is tested on the clock's own fine ticks, before the cast. The cast then cuts toward
    // zero, so 1.9 seconds after the epoch gives 1.
    if (since_epoch.count() < 0) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

// The time of the entry is taken here from the system clock, not from the caller. The counts are
// stored as given; nothing checks that successes and failures add up to the file count.
DbStatus insert_action_history(LibraryDb& db, const ActionHistoryInsert& entry) {
    const int64_t now = unix_seconds(std::chrono::system_clock::now());
    {
        // The enclosing block ends this statement's life before the trim below changes the same
        // table.
        auto stmt = db.prepare(
            "INSERT INTO action_history (action_type, file_count, success_count, failed_count, destination, "
            "timestamp, scan_type, scan_mode) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        if (!stmt) return std::unexpected(stmt.error());
        DbStatus bound = stmt->bind_text(1, entry.action_type);
        // Each bind runs only when the one before it succeeded, so bound ends up holding the first
        // failure, and one check after the chain is enough.
        if (bound) bound = stmt->bind_i64(2, entry.file_count);
        if (bound) bound = stmt->bind_i64(3, entry.success_count);
        if (bound) bound = stmt->bind_i64(4, entry.failed_count);
        if (bound) bound = stmt->bind_optional_text(5, entry.destination);
        if (bound) bound = stmt->bind_i64(6, now);
        if (bound) bound = stmt->bind_optional_text(7, entry.scan_type);
        if (bound) bound = stmt->bind_optional_text(8, entry.scan_mode);
        if (!bound) return bound;
        if (auto ran = stmt->execute(); !ran) return std::unexpected(ran.error());
    }
    // The history keeps only the newest 100 entries.
    auto trim = db.prepare(
        "DELETE FROM action_history WHERE id NOT IN ( SELECT id FROM action_history ORDER BY timestamp DESC "
        "LIMIT 100 )");
    if (!trim) return std::unexpected(trim.error());
    if (auto ran = trim->execute(); !ran) return std::unexpected(ran.error());
    return {};
}

// Answers the newest entries first. The limit goes to SQLite as it is: 0 gives an empty list, and
// a negative number means no limit there.
DbResult<std::vector<ActionHistoryEntry>> list_action_history(LibraryDb& db, int64_t limit) {
    auto stmt = db.prepare(
        "SELECT id, action_type, file_count, success_count, failed_count, destination, timestamp, scan_type, "
        "scan_mode FROM action_history ORDER BY timestamp DESC LIMIT ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_i64(1, limit); !b) return std::unexpected(b.error());
    std::vector<ActionHistoryEntry> entries;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        ActionHistoryEntry e;
        // A fresh reader for each row. One unreadable field fails the whole call, so the caller
        // gets a complete list or an error, not a list with gaps.
        FieldReader read;
        read(stmt->read_i64(0), e.id);
        read(stmt->read_text(1), e.action_type);
        read(stmt->read_i64(2), e.file_count);
        read(stmt->read_i64(3), e.success_count);
        read(stmt->read_i64(4), e.failed_count);
        read(stmt->read_optional_text(5), e.destination);
        read(stmt->read_i64(6), e.timestamp);
        read(stmt->read_optional_text(7), e.scan_type);
        read(stmt->read_optional_text(8), e.scan_mode);
        if (read.error) return std::unexpected(std::move(*read.error));
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace dupliscope
