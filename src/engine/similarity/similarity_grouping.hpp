#pragma once
// The similarity grouping run: load every fingerprinted photo, compare all pairs under a
// threshold level, store the groups (replacing the earlier ones) and report each phase's progress.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "engine/core/records.hpp"
#include "engine/database/library_db.hpp"

namespace dupliscope {

// Receives the "loading", "computing", "saving" and "complete" steps in order.
using SimilarityProgressSink = std::function<void(const SimilarityProgress&)>;

// The number of groups saved, or "CANCELLED", or a database error's text.
std::expected<uint64_t, std::string> group_similar_photos(LibraryDb& db, uint32_t level,
                                                          const SimilarityProgressSink& progress);

}  // namespace dupliscope
