#pragma once
// The hidden copies that a move across file systems writes before it gives them their final name
// stay behind when the program is killed during the copy. The next move into that folder removes
// them.
#include <cstddef>
#include <filesystem>

namespace dupliscope {

// Removes from `folder` the regular files named like a move's temporary copy that no running copy
// holds (a copy keeps its temporary locked until it is done). Answers how many went.
size_t remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace dupliscope
