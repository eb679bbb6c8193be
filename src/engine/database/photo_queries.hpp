#pragma once
// Operations on the `photos` table. Each takes an open library connection, prepares its statements
// when it runs, and answers its value or the database error text.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/database/library_db.hpp"

namespace dupliscope {

DbResult<uint64_t> upsert_photos(LibraryDb& db, const std::vector<ImageMetadata>& photos);
DbResult<std::vector<std::string>> get_paths_under_folder(LibraryDb& db, const std::string& folder);
DbResult<uint64_t> delete_photos_by_paths(LibraryDb& db, const std::vector<std::string>& paths);
// Paths lacking the fingerprint (similarity_wanted) or the file hash, and those whose file hash is
// the key of a file that could not be read.
DbResult<std::vector<std::string>> get_unhashed_paths(LibraryDb& db, bool similarity_wanted);
DbResult<uint64_t> update_hashes_batch(LibraryDb& db, const std::vector<HashResult>& results);
DbResult<uint64_t> update_file_hashes_batch(LibraryDb& db,
                                            const std::vector<std::pair<std::string, std::string>>& hashes);
DbResult<std::vector<HashedPhoto>> load_hashed_photos(LibraryDb& db);
// Every (path, file_hash) whose hash is not empty, byte for byte as stored: the exact-duplicate
// keys that the hashing run confirms by content.
DbResult<std::vector<std::pair<std::string, std::string>>> load_file_hashes(LibraryDb& db);
DbResult<std::vector<DuplicateGroup>> query_exact_duplicates(LibraryDb& db);
std::vector<DuplicateGroup> collect_duplicate_groups(
    std::unordered_map<std::string, std::vector<ImageMetadata>>&& by_hash);
DbResult<bool> has_exact_duplicates(LibraryDb& db);
DbResult<std::optional<PhotoRecord>> get_photo_record(LibraryDb& db, const std::string& path);
DbResult<int64_t> count_photos(LibraryDb& db);
DbResult<std::vector<std::string>> get_selected_paths(LibraryDb& db);
DbStatus set_selected_batch(LibraryDb& db, const std::vector<std::string>& paths, bool selected);

// Builds an ImageMetadata from columns first..first+7 of a row
// (path, name, size, date_taken, date_created, width, height, selected).
DbResult<ImageMetadata> read_photo_row(const Statement& row, int first = 0);

}  // namespace dupliscope
