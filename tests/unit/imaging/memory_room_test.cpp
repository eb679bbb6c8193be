// What one decode may hold, from the memory figures of the moment, and where this process's
// memory groups are found.
#include "engine/imaging/memory_room.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "engine/imaging/memory_figures.hpp"

namespace dupliscope {
namespace {

using imaging::GroupMemory;
using imaging::MemoryFigures;
using imaging::MemoryGroupPlace;

constexpr uint64_t MiB = uint64_t{1} << 20;
constexpr uint64_t GiB = uint64_t{1} << 30;
// Taken from the engine, so the expected rooms follow a change of the reserve. The cases still
// need it between 100 MiB and 512 MiB: below that the 100 MiB case no longer gives 0, above it 512
// * MiB - kKept wraps around, being unsigned.
constexpr uint64_t kKept = imaging::kMemoryKeptForTheRest;
constexpr uint64_t kNoBound = std::numeric_limits<uint64_t>::max();
// What cgroup v1 writes for a group without a limit.
constexpr uint64_t kV1Unlimited = 9223372036854771712u;

// Each known figure gives a bound and the smallest wins. The reserve is taken off the group and
// available-memory bounds but not off half the physical memory: 2 GiB physical gives exactly 1
// GiB. A subtraction that would go below zero gives 0 instead of wrapping.
TEST(DecodeRoom, TheLeastOfHalfThePhysicalMemoryEveryGroupAndTheAvailableMemory) {
    struct Case {
        const char* what;
        MemoryFigures figures;
        uint64_t room;
    };
    // Figures are listed as physical memory, groups from the process's own up to its parents, then
    // available memory; a group is limit, usage, inactive cache. With a 4 GiB limit, 1 GiB used
    // and 512 MiB of that inactive cache, 512 MiB counts as used and 3.5 GiB less the reserve is
    // left. Usage that is not told counts as none.
    const Case cases[] = {
        {"nothing known bounds nothing", {}, kNoBound},
        {"physical memory only", {16 * GiB, {}, std::nullopt}, 8 * GiB},
        {"available memory, less what the rest keeps", {16 * GiB, {}, 3 * GiB}, 3 * GiB - kKept},
        {"less available than the rest keeps", {16 * GiB, {}, 100 * MiB}, 0},
        {"a group's limit less its usage", {16 * GiB, {{4 * GiB, 1 * GiB}}, 12 * GiB}, 3 * GiB - kKept},
        {"inactive page cache is not in the way",
         {16 * GiB, {{4 * GiB, 1 * GiB, 512 * MiB}}, 12 * GiB},
         3 * GiB + 512 * MiB - kKept},
        {"more cache than usage counts as no usage",
         {16 * GiB, {{4 * GiB, 1 * GiB, 2 * GiB}}, std::nullopt},
         4 * GiB - kKept},
        {"a group past its limit", {16 * GiB, {{1 * GiB, 1 * GiB + 5 * MiB}}, 12 * GiB}, 0},
        {"a group without a limit under a parent with one",
         {16 * GiB, {{std::nullopt, 100 * MiB}, {2 * GiB, 1536 * MiB}}, 12 * GiB},
         512 * MiB - kKept},
        {"the parent leaves less than the process's own group",
         {16 * GiB, {{1536 * MiB, 200 * MiB}, {8 * GiB, 7 * GiB}}, 12 * GiB},
         1 * GiB - kKept},
        {"the own group leaves less than its parent",
         {16 * GiB, {{1536 * MiB, 200 * MiB}, {8 * GiB, 2 * GiB}}, 12 * GiB},
         1536 * MiB - 200 * MiB - kKept},
        {"a limit whose usage is not told",
         {16 * GiB, {{2 * GiB, std::nullopt}}, std::nullopt},
         2 * GiB - kKept},
        {"cgroup v1's unlimited groups up to the root",
         {24 * GiB,
          {{kV1Unlimited, 4 * MiB}, {kV1Unlimited, 7 * GiB, 1 * GiB}, {kV1Unlimited, 7 * GiB}},
          18 * GiB},
         12 * GiB},
        {"the available memory is the least", {16 * GiB, {{4 * GiB, 1 * GiB}}, 1 * GiB}, 1 * GiB - kKept},
        {"half the physical memory is the least", {2 * GiB, {{4 * GiB, 1 * GiB}}, 1800 * MiB}, 1 * GiB},
        {"physical memory not known", {std::nullopt, {{4 * GiB, 1 * GiB}}, std::nullopt}, 3 * GiB - kKept},
    };
    for (const Case& c : cases) EXPECT_EQ(imaging::decode_room(c.figures), c.room) << c.what;
}

// A group's directory is the mount point plus what remains of the group's path once the mount's
// root is taken off. Both inputs are plain text, so no real cgroup mount is needed.
TEST(MemoryGroupPlaces, FoundWhereTheirHierarchyIsMountedBelowTheMountsRoot) {
    // cgroup v1 with the memory controller of its own, beside the unified hierarchy.
    const char* hybrid_groups = "9:name=systemd:/\n4:memory:/process_api/a44\n1:cpu:/\n0::/\n";
    // In a mountinfo line the fourth field is the mount's root and the fifth its mount point. The
    // filesystem type and the controllers come after the lone dash.
    const char* hybrid_mounts =
        "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
        "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
        "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
        "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
    struct Case {
        const char* what;
        std::string groups;
        std::string mounts;
        std::vector<MemoryGroupPlace> places;
    };
    // With root /docker/abc mounted at /sys/fs/cgroup/cpu,memory, the group /docker/abc/worker
    // leaves /worker to append. The root must match whole path components, or /docker/abcd would
    // pass as lying below /docker/abc; controller names must match whole too, so memory_x is not
    // memory. Mountinfo writes a space as \040, which has to be decoded in the mount point, while
    // the group's own path holds a plain space.
    const std::vector<Case> cases = {
        {"v1 memory and unified",
         hybrid_groups,
         hybrid_mounts,
         {{"/sys/fs/cgroup/memory/process_api/a44", "/sys/fs/cgroup/memory", false},
          {"/sys/fs/cgroup/unified", "/sys/fs/cgroup/unified", true}}},
        {"unified only, optional fields before the separator",
         "0::/user.slice/user-1000.slice/app.scope\n",
         "25 1 0:23 / /sys/fs/cgroup rw,nosuid shared:4 master:1 - cgroup2 cgroup2 rw,nsdelegate\n",
         {{"/sys/fs/cgroup/user.slice/user-1000.slice/app.scope", "/sys/fs/cgroup", true}}},
        {"a controller shared with another, a mount whose root is the container's group",
         "5:cpu,memory:/docker/abc/worker\n",
         "40 30 0:40 /docker/abc /sys/fs/cgroup/cpu,memory ro - cgroup cgroup rw,cpu,memory\n",
         {{"/sys/fs/cgroup/cpu,memory/worker", "/sys/fs/cgroup/cpu,memory", false}}},
        {"the group is the mount's root",
         "0::/docker/abc\n",
         "40 30 0:40 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
         {{"/sys/fs/cgroup", "/sys/fs/cgroup", true}}},
        {"a group outside the mount's root is not seen",
         "0::/docker/abcd\n",
         "40 30 0:40 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
         {}},
        {"an escaped mount point",
         "4:memory:/a b\n",
         "35 31 0:32 / /mnt/memory\\040groups rw - cgroup none rw,memory\n",
         {{"/mnt/memory groups/a b", "/mnt/memory groups", false}}},
        {"no memory controller mounted",
         "4:memory:/x\n1:cpu:/\n",
         "32 31 0:29 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
         {}},
        {"a mount of another controller named like memory is not it",
         "4:memory:/x\n",
         "32 31 0:29 / /sys/fs/cgroup/x rw - cgroup cgroup rw,memory_x\n",
         {}},
    };
    for (const Case& c : cases) {
        const auto places = imaging::memory_group_places(c.groups, c.mounts);
        // Fatal, because the loop below indexes the expected list by the found count and would
        // read past its end if more were found.
        ASSERT_EQ(places.size(), c.places.size()) << c.what;
        // Compared by position, so the order of the places is checked as well.
        for (size_t i = 0; i < places.size(); ++i) {
            EXPECT_EQ(places[i].group, c.places[i].group) << c.what;
            EXPECT_EQ(places[i].mount, c.places[i].mount) << c.what;
            EXPECT_EQ(places[i].unified, c.places[i].unified) << c.what;
        }
    }
}

}  // namespace
}  // namespace dupliscope
