#pragma once
// The library statements of the review commands that the shared queries do not cover.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/library_db.hpp"

namespace dupliscope {

// "UPDATE photos SET selected = 0", committed at once.
DbStatus clear_all_selections(LibraryDb& db);

// One photo's mark; a path without a row changes nothing.
DbStatus set_photo_selected(LibraryDb& db, const std::string& path, bool selected);

// Unmarks every photo and marks `paths`, in one deferred transaction, so no other connection ever
// sees the library without marks halfway through. On failure nothing changes.
DbStatus replace_selections(LibraryDb& db, const std::vector<std::string>& paths);

DbStatus delete_action_history_row(LibraryDb& db, int64_t id);
DbStatus clear_action_history_rows(LibraryDb& db);

}  // namespace dupliscope
