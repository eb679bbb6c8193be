/*
 * Stores, lists, updates and deletes the rows of the photos table, where a row is found by its
 * path and carries metadata, a selection flag and hashes. Rows first arrive through upsert_photos
 * without hashes; get_unhashed_paths then names those still to be hashed, the two hash updates
 * fill them in, and the duplicate queries and hash loaders read the result. Batch writes return
 * early on empty input and otherwise run inside one in_transaction call, reusing a prepared
 * statement or sending chunked IN lists. Errors travel back as the unexpected side of the result,
 * and a listing that fails part-way returns the error without the rows gathered so far.
 */
#include "engine/database/photo_queries.hpp"

#include <array>
#include <string>

#include "engine/core/unread_key_mark.hpp"
#include "engine/core/utf8.hpp"
#include "engine/database/in_list_chunks.hpp"

namespace dupliscope {

namespace {

// Columns of the eight ImageMetadata fields in a row, in field order.
using PhotoColumns = std::array<int, 8>;

// Reads the eight fields through a table of column numbers, so that queries with different column
// orders can share it. The first field that fails ends the read, and a partly filled ImageMetadata
// never reaches the caller.
DbResult<ImageMetadata> read_photo_columns(const Statement& row, const PhotoColumns& c) {
    ImageMetadata m;
    auto path = row.read_text(c[0]);
    if (!path) return std::unexpected(path.error());
    m.path = std::move(*path);
    auto name = row.read_text(c[1]);
    if (!name) return std::unexpected(name.error());
    m.name = std::move(*name);
    auto size = row.read_u64(c[2]);
    if (!size) return std::unexpected(size.error());
    m.size = *size;
    // The two dates alone go through the optional reader, because a photo may have neither of
    // them.
    auto taken = row.read_optional_u64(c[3]);
    if (!taken) return std::unexpected(taken.error());
    m.date_taken = *taken;
    auto created = row.read_optional_u64(c[4]);
    if (!created) return std::unexpected(created.error());
    m.date_created = *created;
    auto width = row.read_u32(c[5]);
    if (!width) return std::unexpected(width.error());
    m.width = *width;
    auto height = row.read_u32(c[6]);
    if (!height) return std::unexpected(height.error());
    m.height = *height;
    auto selected = row.read_flag(c[7]);
    if (!selected) return std::unexpected(selected.error());
    m.selected = *selected;
    return m;
}

// A text column where any failure (NULL, another type, bytes that are not UTF-8) means "none".
std::optional<std::string> lenient_text(const Statement& row, int column) {
    auto text = row.read_text(column);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// Steps through every row of a one-column query of paths.
DbResult<std::vector<std::string>> collect_paths(Statement& stmt) {
    // A step yields an error, true for a row or false at the end, so the error has to be tested
    // before the value. One unreadable path fails the whole list, so a caller never takes a
    // shortened list for a complete one.
    std::vector<std::string> paths;
    for (;;) {
        auto row = stmt.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto path = stmt.read_text(0);
        if (!path) return std::unexpected(path.error());
        paths.push_back(std::move(*path));
    }
    return paths;
}

// For statements without parameters only: nothing is bound between preparing and stepping.
DbResult<std::vector<std::string>> query_paths(LibraryDb& db, const char* sql) {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    return collect_paths(*stmt);
}

// Shows a text that is not UTF-8 with its bad bytes as \xNN, so the error text itself stays
// writable as JSON.
std::string escape_bytes(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // The shortest valid prefix from i is exactly one whole UTF-8 sequence.
        size_t len = 1;
        while (len <= 4 && i + len <= text.size() && !is_valid_utf8(text.substr(i, len))) ++len;
        // The search above stops without a match either at length 5 or when the text runs out, so
        // both limits are tested again here. For the bytes C3 A9, length 1 fails and length 2
        // succeeds, and both bytes are copied unchanged.
        if (len <= 4 && i + len <= text.size()) {
            out += text.substr(i, len);
            i += len;
            continue;
        }
        // Only one byte is escaped before the search restarts, so valid text right after a bad
        // byte survives: 61 FF 62 becomes a\xFFb. The cast matters because a plain char can be
        // negative, which would make the shifted value a negative index into kHex.
        const auto byte = static_cast<unsigned char>(text[i]);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
        ++i;
    }
    return out;
}

}  // namespace

// The query must select path, name, size, date_taken, date_created, width, height and selected
// side by side in that order. With first = 1, as in query_exact_duplicates, they are read from
// columns 1 to 8.
DbResult<ImageMetadata> read_photo_row(const Statement& row, int first) {
    return read_photo_columns(
        row, {first, first + 1, first + 2, first + 3, first + 4, first + 5, first + 6, first + 7});
}

DbResult<uint64_t> upsert_photos(LibraryDb& db, const std::vector<ImageMetadata>& photos) {
    if (photos.empty()) return 0;
    // A path that is not UTF-8 cannot be stored as the text every reader expects: it would either
    // collapse onto one empty path or make every later listing fail. The scanner leaves such paths
    // out; one that still arrives refuses the whole batch, so nothing is stored half-way or lost.
    for (size_t i = 0; i < photos.size(); ++i) {
        const auto& photo = photos[i];
        if (!is_valid_utf8(photo.path))
            return std::unexpected("Cannot store a photo whose path is not valid UTF-8: " +
                                   escape_bytes(photo.path));
        // The path can go into this message unescaped because it has just passed the check above.
        if (!is_valid_utf8(photo.name))
            return std::unexpected("Cannot store a photo whose name is not valid UTF-8: " + photo.path);
    }
    // The statement is local to the lambda, so it is destroyed before in_transaction goes on with
    // the outcome.
    return in_transaction(db, [&]() -> DbResult<uint64_t> {
        // For a path already stored only the size, dates and dimensions are replaced. The name,
        // the selected flag and the hash columns keep their values, so a repeated scan doesn't
        // lose the user's selection.
        auto stmt = db.prepare(
            "INSERT INTO photos (path, name, size, date_taken, date_created, width, height) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
            "ON CONFLICT(path) DO UPDATE SET "
            "size = excluded.size, "
            "date_taken = excluded.date_taken, "
            "date_created = excluded.date_created, "
            "width = excluded.width, "
            "height = excluded.height");
        if (!stmt) return std::unexpected(stmt.error());
        for (const auto& photo : photos) {
            // SQLite refuses new values on a statement that has been stepped and not reset, so the
            // reset has to come before the first bind of each round.
            stmt->reset();
            // Each later bind runs only while the earlier ones succeeded, so `bound` ends up
            // holding the first error.
            DbStatus bound = stmt->bind_text(1, photo.path);
            if (bound) bound = stmt->bind_text(2, photo.name);
            if (bound) bound = stmt->bind_u64(3, photo.size);
            if (bound) bound = stmt->bind_optional_u64(4, photo.date_taken);
            if (bound) bound = stmt->bind_optional_u64(5, photo.date_created);
            if (bound) bound = stmt->bind_i64(6, photo.width);
            if (bound) bound = stmt->bind_i64(7, photo.height);
            if (!bound) return std::unexpected(bound.error());
            if (auto ran = stmt->execute(); !ran) return std::unexpected(ran.error());
        }
        // Counts the photos handed in, not new rows: a path that was already stored, or that
        // appears twice in the batch, counts each time.
        return static_cast<uint64_t>(photos.size());
    });
}

// The test is on the prefix alone and knows nothing of separators: "/x/a" also matches
// "/x/ab/1.jpg", while "/x/a/" does not. A caller that means one folder passes the trailing
// separator.
DbResult<std::vector<std::string>> get_paths_under_folder(LibraryDb& db, const std::string& folder) {
    // A literal, byte-exact prefix test: no LIKE (whose % and _ are wildcards and whose ASCII case
    // folding would join /x/Photos with /x/photos, two folders on Linux). As BLOBs, substr and
    // length count bytes, so multi-byte characters compare exactly too.
    auto stmt = db.prepare(
        "SELECT path FROM photos "
        "WHERE substr(CAST(path AS BLOB), 1, length(CAST(?1 AS BLOB))) = CAST(?1 AS BLOB)");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_text(1, folder); !b) return std::unexpected(b.error());
    return collect_paths(*stmt);
}

DbResult<uint64_t> delete_photos_by_paths(LibraryDb& db, const std::vector<std::string>& paths) {
    if (paths.empty()) return 0;
    return in_transaction(db, [&]() -> DbResult<uint64_t> {
        uint64_t deleted = 0;
        // The list is split to respect kInListChunk, so 1200 paths need at least three DELETE
        // statements. The surrounding transaction joins them into one change.
        auto ran = for_each_in_list_chunk<std::string>(db, paths, "DELETE FROM photos WHERE path IN (", ")",
                                                       [&](Statement& stmt) -> DbStatus {
                                                           auto changed = stmt.execute();
                                                           if (!changed)
                                                               return std::unexpected(changed.error());
                                                           // Adds up the rows each chunk really removed, so a
                                                           // path that isn't stored, or is listed a second
                                                           // time, adds nothing.
                                                           deleted += static_cast<uint64_t>(*changed);
                                                           return {};
                                                       });
        if (!ran) return std::unexpected(ran.error());
        return deleted;
    });
}

// The two modes look at different columns: a photo hashed only by update_file_hashes_batch is done
// for exact matching but is still listed when similarity is wanted. When file_hash is NULL, instr
// gives NULL and the first condition alone decides. The mark is pasted into the SQL text, so it
// must not contain a single quote.
DbResult<std::vector<std::string>> get_unhashed_paths(LibraryDb& db, bool similarity_wanted) {
    // A key marked unread was given while the file could not be read: hashed again, a readable file
    // joins its copies instead of standing alone until its folder is scanned again.
    const std::string sql =
        std::string(similarity_wanted ? "SELECT path FROM photos WHERE ahash_hex IS NULL"
                                      : "SELECT path FROM photos WHERE file_hash IS NULL") +
        " OR instr(file_hash, '" + std::string(kUnreadKeyMark) + "') > 0";
    return query_paths(db, sql.c_str());
}

DbResult<uint64_t> update_hashes_batch(LibraryDb& db, const std::vector<HashResult>& results) {
    if (results.empty()) return 0;
    return in_transaction(db, [&]() -> DbResult<uint64_t> {
        auto stmt =
            db.prepare("UPDATE photos SET file_hash = ?1, ahash_hex = ?2, histogram = ?3 WHERE path = ?4");
        if (!stmt) return std::unexpected(stmt.error());
        // Counts the records written by path, without checking that a row matched; skipped records
        // are left out.
        uint64_t written = 0;
        for (const auto& r : results) {
            // Without a fingerprint the record is not written at all, so the row stays "unhashed"
            // and the next similar-mode run tries it again.
            if (r.ahash_hex.empty()) continue;
            stmt->reset();
            DbStatus bound = stmt->bind_text(1, r.file_hash);
            if (bound) bound = stmt->bind_text(2, r.ahash_hex);
            if (bound) bound = stmt->bind_text(3, r.histogram);
            if (bound) bound = stmt->bind_text(4, r.path);
            if (!bound) return std::unexpected(bound.error());
            if (auto ran = stmt->execute(); !ran) return std::unexpected(ran.error());
            ++written;
        }
        return written;
    });
}

// Writes file_hash alone, so a fingerprint and histogram stored earlier by update_hashes_batch
// stay in place.
DbResult<uint64_t> update_file_hashes_batch(LibraryDb& db,
                                            const std::vector<std::pair<std::string, std::string>>& hashes) {
    if (hashes.empty()) return 0;
    return in_transaction(db, [&]() -> DbResult<uint64_t> {
        auto stmt = db.prepare("UPDATE photos SET file_hash = ?1 WHERE path = ?2");
        if (!stmt) return std::unexpected(stmt.error());
        uint64_t written = 0;
        for (const auto& [path, file_hash] : hashes) {
            // An empty hash is passed over, which leaves the row's present value untouched and the
            // count unchanged.
            if (file_hash.empty()) continue;
            stmt->reset();
            DbStatus bound = stmt->bind_text(1, file_hash);
            if (bound) bound = stmt->bind_text(2, path);
            if (!bound) return std::unexpected(bound.error());
            if (auto ran = stmt->execute(); !ran) return std::unexpected(ran.error());
            ++written;
        }
        return written;
    });
}

DbResult<std::vector<HashedPhoto>> load_hashed_photos(LibraryDb& db) {
    auto stmt = db.prepare(
        "SELECT path, name, size, date_taken, date_created, ahash_hex, histogram, width, height, selected "
        "FROM photos WHERE ahash_hex IS NOT NULL");
    if (!stmt) return std::unexpected(stmt.error());
    // Maps the metadata fields to this query's columns. ahash_hex and histogram sit at 5 and 6, so
    // width, height and selected come from 7, 8 and 9; a change to the SELECT list must be matched
    // here.
    static constexpr PhotoColumns kColumns{0, 1, 2, 3, 4, 7, 8, 9};
    std::vector<HashedPhoto> photos;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        HashedPhoto photo;
        auto path = stmt->read_text(0);
        if (!path) return std::unexpected(path.error());
        photo.path = std::move(*path);
        auto ahash = stmt->read_text(5);
        if (!ahash) return std::unexpected(ahash.error());
        photo.ahash_hex = std::move(*ahash);
        // A missing or unreadable histogram becomes an empty string and the photo is kept, whereas
        // a bad path or fingerprint fails the whole load.
        photo.histogram = lenient_text(*stmt, 6).value_or(std::string{});
        auto metadata = read_photo_columns(*stmt, kColumns);
        if (!metadata) return std::unexpected(metadata.error());
        photo.metadata = std::move(*metadata);
        photos.push_back(std::move(photo));
    }
    return photos;
}

DbResult<std::vector<std::pair<std::string, std::string>>> load_file_hashes(LibraryDb& db) {
    auto stmt =
        db.prepare("SELECT path, file_hash FROM photos WHERE file_hash IS NOT NULL AND file_hash != ''");
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<std::pair<std::string, std::string>> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto path = stmt->read_bytes(0);
        auto hash = stmt->read_bytes(1);
        // A row whose path or hash can't be read is left out and the listing goes on, unlike
        // load_hashed_photos, which stops at the first bad field.
        if (path && hash) out.emplace_back(std::move(*path), std::move(*hash));
    }
    return out;
}

DbResult<std::vector<DuplicateGroup>> query_exact_duplicates(LibraryDb& db) {
    // An empty file_hash means "no hash", never "same content": such rows form no group.
    auto stmt = db.prepare(
        "SELECT file_hash, path, name, size, date_taken, date_created, width, height, selected "
        "FROM photos WHERE file_hash IS NOT NULL AND file_hash != '' ORDER BY file_hash");
    if (!stmt) return std::unexpected(stmt.error());
    // Grouping in an unordered map means the groups come out in no particular order, whatever
    // order the rows arrived in.
    std::unordered_map<std::string, std::vector<ImageMetadata>> by_hash;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto hash = stmt->read_text(0);
        if (!hash) return std::unexpected(hash.error());
        auto photo = read_photo_row(*stmt, 1);
        if (!photo) return std::unexpected(photo.error());
        by_hash[std::move(*hash)].push_back(std::move(*photo));
    }
    return collect_duplicate_groups(std::move(by_hash));
}

std::vector<DuplicateGroup> collect_duplicate_groups(
    std::unordered_map<std::string, std::vector<ImageMetadata>>&& by_hash) {
    std::vector<DuplicateGroup> groups;
    for (auto& [hash, photos] : by_hash) {
        // A hash held by one photo is no duplicate: with two photos under A and one under B, only
        // the group for A is returned.
        if (photos.size() < 2) continue;
        // The key of a map entry is const, so the hash is copied, while the photo list is moved
        // out.
        groups.push_back(DuplicateGroup{hash, std::move(photos)});
    }
    // Leaves the caller's map empty instead of full of keys whose lists were moved away.
    by_hash.clear();
    return groups;
}

// Answers whether query_exact_duplicates would find a group, without loading any photo. Both use
// the same filter on file_hash and the same minimum of two, and must change together.
DbResult<bool> has_exact_duplicates(LibraryDb& db) {
    auto found = db.query_i64(
        "SELECT EXISTS(SELECT 1 FROM (SELECT file_hash FROM photos "
        "WHERE file_hash IS NOT NULL AND file_hash != '' GROUP BY file_hash HAVING COUNT(*) >= 2))");
    if (!found) return std::unexpected(found.error());
    return *found != 0;
}

DbResult<std::optional<PhotoRecord>> get_photo_record(LibraryDb& db, const std::string& path) {
    auto stmt = db.prepare(
        "SELECT path, name, size, date_taken, date_created, width, height, selected, file_hash, ahash_hex, "
        "histogram FROM photos WHERE path = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_text(1, path); !b) return std::unexpected(b.error());
    // One step is enough: the upsert's ON CONFLICT(path) requires path to be unique, so at most
    // one row matches.
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // An unknown path is a success with an empty optional, which callers must tell apart from a
    // database error.
    if (!*row) return std::optional<PhotoRecord>{};
    auto metadata = read_photo_row(*stmt, 0);
    if (!metadata) return std::unexpected(metadata.error());
    PhotoRecord record;
    record.metadata = std::move(*metadata);
    // The hashes follow the eight metadata columns, at 8 to 10. Each may be absent on a photo not
    // hashed yet, so a failed read gives an empty optional here, not an error.
    record.file_hash = lenient_text(*stmt, 8);
    record.ahash_hex = lenient_text(*stmt, 9);
    record.histogram = lenient_text(*stmt, 10);
    return std::optional<PhotoRecord>{std::move(record)};
}

DbResult<int64_t> count_photos(LibraryDb& db) {
    return db.query_i64("SELECT COUNT(*) FROM photos");
}

DbResult<std::vector<std::string>> get_selected_paths(LibraryDb& db) {
    return query_paths(db, "SELECT path FROM photos WHERE selected = 1");
}

// Sets the same flag on every listed path and leaves other photos as they are. A path that isn't
// stored matches no row and is not reported.
DbStatus set_selected_batch(LibraryDb& db, const std::vector<std::string>& paths, bool selected) {
    if (paths.empty()) return {};
    return in_transaction(db, [&]() -> DbStatus {
        auto stmt = db.prepare("UPDATE photos SET selected = ?1 WHERE path = ?2");
        if (!stmt) return std::unexpected(stmt.error());
        for (const auto& path : paths) {
            stmt->reset();
            DbStatus bound = stmt->bind_bool(1, selected);
            if (bound) bound = stmt->bind_text(2, path);
            if (!bound) return bound;
            if (auto ran = stmt->execute(); !ran) return std::unexpected(ran.error());
        }
        return {};
    });
}

}  // namespace dupliscope
