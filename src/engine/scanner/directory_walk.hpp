#pragma once
// A depth-first walk of a directory tree in the order the file system lists it: the root first,
// each directory before its contents, symbolic links below the root reported but not followed.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "engine/scanner/file_identity.hpp"

namespace dupliscope {

enum class EntryKind { directory, regular_file, symlink, other };

struct WalkEntry {
    std::string_view path;  // the root text, then "/" and the names below it
    EntryKind kind;         // as the directory listing reports it (the root: its target's kind)
    bool is_root;
};

enum class WalkControl {
    proceed,       // go on; a directory is read
    skip_subtree,  // go on, but leave this directory unread
    stop,          // end the walk now
};

// The walker never holds more than this many directory handles: to open one more, it reads the
// rest of the oldest open directory into memory and closes that handle.
inline constexpr size_t kMaxOpenDirectories = 10;

// Calls `visit` for every entry. Unreadable directories, entries that vanish and a missing root
// are skipped without a call. A directory already entered (by device and inode: a bind mount of a
// folder inside itself, or a folder another root of the same scan reached) is reported but not
// read again; `seen_folders` carries that memory across walks, and without it each walk keeps its own.
void walk_directory_tree(const std::string& root, const std::function<WalkControl(const WalkEntry&)>& visit,
                         size_t max_open = kMaxOpenDirectories, SeenFiles* seen_folders = nullptr);

}  // namespace dupliscope
