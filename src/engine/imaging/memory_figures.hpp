#pragma once
// This process's memory figures as they are now, for decode_room(): the physical memory, the
// kernel's available memory (/proc/meminfo) and every memory control group from the process's
// own up to its hierarchy's root (its group from /proc/self/cgroup, where that hierarchy is
// mounted from /proc/self/mountinfo). Read afresh on every call, as a process may be moved to
// another group and a limit changed while it runs; only where a group's hierarchy is mounted is
// kept from the last call while the process stays in the same groups.
#include <filesystem>
#include <string_view>
#include <vector>

#include "engine/imaging/memory_room.hpp"

namespace dupliscope::imaging {

// Where one of this process's memory groups is seen: its own directory and the mount point of
// its hierarchy, the highest level that can be read.
struct MemoryGroupPlace {
    std::filesystem::path group;
    std::filesystem::path mount;
    bool unified = false;  // cgroup v2 (memory.max), else v1's memory controller (memory.limit_in_bytes)
};

// From the texts of /proc/self/cgroup and /proc/self/mountinfo. A mount shows its hierarchy from
// its root down, so the group lies at the mount point plus the group's path below that root; a
// group outside every mount's root cannot be seen and is left out.
std::vector<MemoryGroupPlace> memory_group_places(std::string_view own_groups, std::string_view mountinfo);

MemoryFigures read_memory_figures();

}  // namespace dupliscope::imaging
