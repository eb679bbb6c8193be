#pragma once
// What one decode may hold, worked out from the memory figures of the moment. A process that
// lives in a memory control group (a container, a sandbox, a desktop's per-application slice) is
// killed by the kernel once the group passes its limit, whatever the machine's physical memory;
// so is a process on a machine whose memory others have taken. A decode that cannot be given
// its memory is refused before it allocates, rather than be the reason the program dies.
#include <cstdint>
#include <optional>
#include <vector>

namespace dupliscope::imaging {

// One memory control group on the way from this process's own group up to its hierarchy's root.
struct GroupMemory {
    std::optional<uint64_t> limit;  // none: no limit (cgroup v2 "max", a level without the file)
    std::optional<uint64_t> usage;  // none: not told
    // Page cache the kernel drops before the group runs short (its inactive file pages): counted
    // in the usage, yet no obstacle to a decode.
    uint64_t reclaimable = 0;
};

struct MemoryFigures {
    std::optional<uint64_t> physical;
    std::vector<GroupMemory> groups;
    std::optional<uint64_t> available;  // the kernel's MemAvailable
};

// Left beside a decode for the rest of the program (its window, the scan, reads of other files)
// and its worker processes, out of what a group or the kernel still has.
inline constexpr uint64_t kMemoryKeptForTheRest = uint64_t{256} << 20;

// The least of: half the physical memory; what each group's limit leaves beside its usage; the
// available memory; the last two less kMemoryKeptForTheRest. A figure not known bounds nothing.
uint64_t decode_room(const MemoryFigures& figures);

}  // namespace dupliscope::imaging
