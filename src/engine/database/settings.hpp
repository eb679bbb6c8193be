#pragma once
// The `settings` table: the user's exclusion patterns and the threshold of the stored groups.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/database/library_db.hpp"

namespace dupliscope {

inline constexpr const char* kExcludedPathsKey = "excluded_paths";
inline constexpr const char* kSimilarityThresholdKey = "similarity_threshold";

DbResult<std::optional<std::string>> get_setting(LibraryDb& db, std::string_view key);
DbStatus set_setting(LibraryDb& db, std::string_view key, std::string_view value);

DbResult<std::vector<std::string>> load_excluded_paths(LibraryDb& db);
DbStatus save_excluded_paths(LibraryDb& db, const std::vector<std::string>& patterns);

DbResult<std::optional<uint32_t>> get_similarity_threshold(LibraryDb& db);
DbStatus set_similarity_threshold(LibraryDb& db, uint32_t level);

// Reads a stored threshold: an optional "+", then ASCII digits only, at most 4294967295.
std::optional<uint32_t> parse_threshold_text(std::string_view text);

}  // namespace dupliscope
