#pragma once
// The similarity grouping run of the hashing command: load every fingerprinted photo, compare
// all pairs under a threshold level, store the groups (replacing the earlier ones) and report
// "similarity-progress" events.
#include <cstdint>
#include <expected>
#include <string>

#include "app/command_context.hpp"
#include "engine/database/library_db.hpp"

namespace dupliscope {

// The number of groups saved, or "CANCELLED", or a database error's text.
std::expected<uint64_t, std::string> group_similar_photos(CommandContext& ctx, LibraryDb& db, uint32_t level);

}  // namespace dupliscope
