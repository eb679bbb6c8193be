/*
 * Folds each known memory bound into one running minimum that starts at the uint64_t maximum, the
 * result when no figure is known.
 */
#include "engine/imaging/memory_room.hpp"

#include <algorithm>
#include <limits>

namespace dupliscope::imaging {

namespace {
uint64_t less_kept(uint64_t free) {
    return free > kMemoryKeptForTheRest ? free - kMemoryKeptForTheRest : 0;
}
}  // namespace

uint64_t decode_room(const MemoryFigures& figures) {
    uint64_t room = std::numeric_limits<uint64_t>::max();
    if (figures.physical) room = *figures.physical / 2;
    for (const GroupMemory& group : figures.groups) {
        if (!group.limit) continue;
        const uint64_t usage = group.usage.value_or(0);
        // Both std::min calls keep the unsigned subtractions from wrapping. Limit 1024 MiB, usage
        // 700, reclaimable 200: 500 held, 524 left, 268 after the kept 256.
        const uint64_t held = usage - std::min(group.reclaimable, usage);
        room = std::min(room, less_kept(*group.limit - std::min(held, *group.limit)));
    }
    if (figures.available) room = std::min(room, less_kept(*figures.available));
    return room;
}

}  // namespace dupliscope::imaging
