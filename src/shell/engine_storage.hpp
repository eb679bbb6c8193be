#pragma once
// The web engine keeps the page's storage (local storage and the like) in SQLite files that its
// network process writes on its own schedule, also after the program that started it has gone
// (it flushes when it sees the program leave). A network process of another run that still has
// those files open may hold them locked; an engine that opens them meanwhile takes them for empty,
// and later deletes them as empty. The program therefore lets such a process finish first.
#include <chrono>
#include <filesystem>

namespace dupliscope {

// True when a web-engine network process has a file open under `folder`.
bool engine_uses_storage(const std::filesystem::path& folder);

// Waits, running the GTK main context, until no web-engine network process has a file open under
// `folder`, at most `patience`. True when none has.
bool wait_until_engine_leaves_storage(const std::filesystem::path& folder, std::chrono::milliseconds patience);

}  // namespace dupliscope
