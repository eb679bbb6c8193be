#pragma once
// Operations on the similarity tables, the scan-metadata row and the action history.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/database/library_db.hpp"

namespace dupliscope {

DbResult<uint64_t> save_similarity_groups(LibraryDb& db, const std::vector<std::vector<std::string>>& groups,
                                          uint32_t threshold);
// Replaces every stored group with `groups` in one transaction (an empty list leaves none), then
// stores the level when any group was given.
DbResult<uint64_t> replace_similarity_groups(LibraryDb& db,
                                             const std::vector<std::vector<std::string>>& groups,
                                             uint32_t threshold);
DbResult<std::vector<DuplicateGroup>> load_similarity_groups(LibraryDb& db);
DbResult<bool> has_similarity_groups(LibraryDb& db);
// Removes every stored group with its members (a new grouping replaces them).
DbStatus clear_similarity_groups(LibraryDb& db);
DbResult<uint64_t> delete_similarity_pairs_for_paths(LibraryDb& db, const std::vector<std::string>& paths);
DbResult<uint64_t> remove_paths_from_groups(LibraryDb& db, const std::vector<std::string>& paths);

DbStatus save_scan_metadata(LibraryDb& db, int64_t scan_date, const std::string& scan_type,
                            const std::string& scan_mode);
DbResult<std::optional<ScanMetadata>> load_scan_metadata(LibraryDb& db);

struct ActionHistoryInsert {
    std::string action_type;
    int64_t file_count = 0;
    int64_t success_count = 0;
    int64_t failed_count = 0;
    std::optional<std::string> destination;
    std::optional<std::string> scan_type;
    std::optional<std::string> scan_mode;
};
// Whole seconds since the Unix epoch (fraction dropped); a time before 1970 counts as 0.
int64_t unix_seconds(std::chrono::system_clock::time_point when);

DbStatus insert_action_history(LibraryDb& db, const ActionHistoryInsert& entry);
DbResult<std::vector<ActionHistoryEntry>> list_action_history(LibraryDb& db, int64_t limit);

}  // namespace dupliscope
